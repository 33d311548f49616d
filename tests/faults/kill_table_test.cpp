// A run of tvx killed (SIGKILL) right after each of its file-system calls
// in turn, on a real directory: the shim holds the next call while the
// kill is sent, so every call before it has returned and none after it
// has begun. After each kill the file's name holds exactly its old or its
// new contents, and another entry is there only from the link of the work
// file to the removal of the old contents, holding the complete new
// contents before the swap and the old ones after it; between those two
// calls come only the look, the swap and the look. The test prints the
// table of what each moment left.
#include <csignal>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/statfs.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

// The occurrence lies beyond the first buffer, so the unchanged prefix is
// copied and the rest written, each in its own calls.
const std::string old_bytes = std::string(70'000, 'z') + "a" + std::string(29'999, 'z');
const std::string new_bytes = std::string(70'000, 'z') + "b" + std::string(29'999, 'z');

// Every call of the program that the shim knows, announced.
const char* const every_call[] = {"open", "read", "write", "pread", "copy_file_range", "fdatasync", "close",
                                  "renameat2", "rename", "link", "unlink", "opendir", "fchmod", "fchown",
                                  "fsync", "fsetxattr", "exchange", "stat"};

std::string announce_every_call() {
    std::string rules;
    for (const char* call : every_call) rules += std::string(call) + ":1+:announce;";
    return rules;
}

std::string filesystem_of(const std::filesystem::path& dir) {
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0) return "?";
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    default: break;
    }
    std::ostringstream s;
    s << "filesystem 0x" << std::hex << fs.f_type;
    return s.str();
}

std::string held(const std::string& bytes) {
    if (bytes == old_bytes) return "old";
    if (bytes == new_bytes) return "new";
    if (!bytes.empty() && new_bytes.starts_with(bytes)) return std::to_string(bytes.size()) + " bytes of new";
    return std::to_string(bytes.size()) + " other bytes";
}

struct kill_run {
    e2e::run_result result;
    std::vector<announcement> seen;
    std::string filesystem;
    std::filesystem::path dir;
};

// A call as the table shows it: its function, its number among those of
// its function, and what it was made on.
std::string shown_call(const announcement& a, const std::filesystem::path& dir) {
    std::string on = a.name;
    if (on == dir.string()) {
        on = "(the directory)";
    } else if (on.starts_with(dir.string() + "/")) {
        on = e2e::normalise_name(on.substr(dir.string().size() + 1));
    } else if (!on.starts_with("/")) {
        on = e2e::normalise_name(on);
    }
    return a.call + " " + on;
}

// Runs tvx over a.txt; `rules` and `steps` as for the shim. The file has
// an extended attribute, so that its copy is among the calls.
kill_run run_once(const std::string& rules, std::vector<gate_step> steps) {
    kill_run run;
    shim_watch watch(std::move(steps));
    std::vector<std::string> env = shim_env(rules);
    for (std::string& e : watch.env()) env.push_back(std::move(e));
    run.result = e2e::run_row({
        .name = "kill",
        .files_before = {{.name = "a.txt", .bytes = old_bytes}},
        .args = {"a", "b", "a.txt"},
        .stdin_from = e2e::stdin_source::dev_null,
        .env = env,
        .prepare =
            [&](const std::filesystem::path& dir) {
                run.filesystem = filesystem_of(dir);
                run.dir = dir;
                (void)::setxattr((dir / "a.txt").c_str(), "user.tvx.note", "kept", 4, 0);
            },
    });
    run.seen = watch.finish();
    return run;
}

struct table_row {
    std::string after_call;  // "" before the first
    std::string file_holds;
    std::string others;
};

class KillTable : public testing::TestWithParam<const char*> {};

TEST_P(KillTable, TheNameHoldsOldOrNewAfterEveryCall) {
    std::optional<small_disk> disk;
    if (std::string(GetParam()) == "tmpfs") {
        if (auto why = small_disk::refusal()) GTEST_SKIP() << *why;
        disk.emplace(512);
        ASSERT_TRUE(disk->failure().empty()) << disk->failure();
    }

    kill_run clean = run_once(announce_every_call(), {});
    ASSERT_TRUE(clean.result.failure.empty()) << clean.result.failure;
    ASSERT_EQ(clean.result.how_it_ended(), "exit 0");
    ASSERT_FALSE(clean.seen.empty());
    const std::vector<announcement>& calls = clean.seen;
    // The window: from the link of the work file to the removal of the old
    // contents nothing but the look, the swap and the look, so that the
    // moment with a second entry is as short as the kernel allows; the
    // descriptors are closed afterwards.
    std::vector<std::string> window;
    for (const announcement& a : calls) {
        std::string func = a.call.substr(0, a.call.find(' '));
        if (func == "link" || !window.empty()) window.push_back(func);
        if (func == "unlink" && !window.empty()) break;
    }
    EXPECT_EQ(window, (std::vector<std::string>{"link", "stat", "exchange", "stat", "unlink"}));

    std::vector<table_row> table;
    bool linked = false, swapped = false, removed = false;
    // Row k: killed while call k + 1 waits, i.e. right after call k has
    // returned; the last row is the run that was not killed.
    for (std::size_t k = 0; k <= calls.size(); ++k) {
        SCOPED_TRACE("killed right after call " + std::to_string(k));
        if (k > 0) {
            const announcement& done = calls[k - 1];
            std::string func = done.call.substr(0, done.call.find(' '));
            std::string last = done.name.substr(done.name.rfind('/') + 1);
            bool on_temp_name = e2e::normalise_name(last) == "TVX?????.TMP";
            if (func == "link") linked = true;
            if (func == "exchange") swapped = true;
            if (func == "unlink" && on_temp_name) removed = true;
        }
        kill_run run;
        if (k < calls.size()) {
            const announcement& next = calls[k];
            std::string func = next.call.substr(0, next.call.find(' '));
            std::string nth = next.call.substr(next.call.find(' ') + 1);
            run = run_once(func + ":" + nth + ":gate", {{.call = next.call, .signals = {SIGKILL}, .release = false}});
            EXPECT_EQ(run.result.how_it_ended(), "signal " + std::to_string(SIGKILL));
        } else {
            run = run_once(announce_every_call(), {});
            EXPECT_EQ(run.result.how_it_ended(), "exit 0");
        }
        ASSERT_TRUE(run.result.failure.empty()) << run.result.failure;

        table_row row;
        if (k > 0) row.after_call = shown_call(calls[k - 1], clean.dir);
        const e2e::listed_entry* file = run.result.after_entry("a.txt");
        row.file_holds = file != nullptr ? held(file->bytes) : "(missing)";
        std::vector<const e2e::listed_entry*> others;
        for (const e2e::listed_entry& e : run.result.after) {
            if (e.real_name == "a.txt") continue;
            others.push_back(&e);
            row.others += (row.others.empty() ? "" : ", ") + e.name + ": " + held(e.bytes);
        }
        if (row.others.empty()) row.others = "-";
        table.push_back(row);

        // The file's name: the new contents once the swap is done, the old
        // ones before.
        ASSERT_NE(file, nullptr) << "a.txt is missing";
        EXPECT_EQ(held(file->bytes), swapped ? "new" : "old");
        // Another entry only inside the commit, and complete.
        if (linked && !removed) {
            ASSERT_EQ(others.size(), 1u) << row.others;
            EXPECT_EQ(others[0]->name, "TVX?????.TMP");
            EXPECT_EQ(held(others[0]->bytes), swapped ? "old" : "new");
        } else {
            EXPECT_TRUE(others.empty()) << "left outside the commit: " << row.others;
        }
    }
    EXPECT_TRUE(linked && swapped && removed) << "the commit's calls were not all seen";

    std::ostringstream out;
    out << "SIGKILL right after each call of a rewrite of a.txt (100,000 bytes, its occurrence at byte 70,000) on "
        << clean.filesystem << " (TVX#####.TMP: the work file while it has no name; row " << calls.size()
        << ": the run was not killed):\n";
    out << std::left << std::setw(5) << " #" << std::setw(40) << "call that returned" << std::setw(8) << "a.txt"
        << "other entries\n";
    for (std::size_t k = 0; k < table.size(); ++k) {
        std::string call = k == 0 ? "(none yet)" : table[k].after_call;
        out << std::right << std::setw(3) << k << "  " << std::left << std::setw(40) << call << std::setw(8)
            << table[k].file_holds << table[k].others << "\n";
    }
    std::cout << out.str() << std::flush;
}

INSTANTIATE_TEST_SUITE_P(Directories, KillTable, testing::Values("disk", "tmpfs"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace tvx::faults
