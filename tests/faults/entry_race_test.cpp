// Entries that change under tvx between two of its steps: the shim holds
// the call, the test changes the directory, and the call meets the change
// for real. The file found may no longer be an ordinary file when it is
// opened, and a name that was free when drawn or found may be taken by the
// time the work file is created or linked, or the file's own name by the
// time of the commit's swap; none of them is ever replaced.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

struct race_row {
    std::string name{};
    std::vector<e2e::entry> files_before{};
    std::vector<std::string> args{};
    std::string rules{};
    std::vector<gate_step> steps{};
    std::string expected_stdout{};
    std::vector<e2e::entry> files_after{};
    std::vector<std::string> kept{};
    bool leftover_named = false;
};

void PrintTo(const race_row& row, std::ostream* os) { *os << row.name; }

e2e::entry file(std::string name, std::string bytes) { return {.name = std::move(name), .bytes = std::move(bytes)}; }

void expect_done(int result, const std::string& what, const std::string& path) {
    EXPECT_EQ(result, 0) << what << " " << path << ": " << std::strerror(errno);
}

std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The file moves to keep.txt and a link to it takes its name.
void replace_by_link(const std::string& path) {
    expect_done(::rename(path.c_str(), (directory_of(path) + "keep.txt").c_str()), "rename", path);
    expect_done(::symlink("keep.txt", path.c_str()), "symlink", path);
}

void replace_by_fifo(const std::string& path) {
    expect_done(::unlink(path.c_str()), "unlink", path);
    expect_done(::mkfifo(path.c_str(), 0644), "mkfifo", path);
}

void replace_by_directory(const std::string& path) {
    expect_done(::unlink(path.c_str()), "unlink", path);
    expect_done(::mkdir(path.c_str(), 0755), "mkdir", path);
}

void remove_entry(const std::string& path) { expect_done(::unlink(path.c_str()), "unlink", path); }

// Someone saves a new version of the file: it takes the name by a rename.
void replace_by_newer_file(const std::string& path) {
    std::string newer = directory_of(path) + "newer.tmp";
    int fd = ::open(newer.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << "create " << newer << ": " << std::strerror(errno);
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "newer", 5), 5);
    ::close(fd);
    expect_done(::rename(newer.c_str(), path.c_str()), "rename over", path);
}

void append_in_place(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "open " << path << ": " << std::strerror(errno);
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "appended", 8), 8);
    ::close(fd);
}

// The same size: only the times tell.
void overwrite_in_place(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "open " << path << ": " << std::strerror(errno);
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "XaX", 3), 3);
    ::close(fd);
}

// Someone else's file appears under the name.
void make_intruder(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << "create " << path << ": " << std::strerror(errno);
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "intruder", 8), 8);
    ::close(fd);
}

const race_row rows[] = {
    // The file found is no longer an ordinary file when it is opened.
    {.name = "FileReplacedByALink",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "open:1:gate:a.txt",
     .steps = {{.call = "open 1", .act = replace_by_link}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Too many levels of symbolic links >> while getting file handle for a.txt.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {{.name = "a.txt", .bytes = "keep.txt", .kind = e2e::entry_kind::symlink},
                     file("keep.txt", "xax")}},
    {.name = "FileReplacedByAFifo",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "open:1:gate:a.txt",
     .steps = {{.call = "open 1", .act = replace_by_fifo}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Invalid argument >> while getting file handle for a.txt.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {{.name = "a.txt", .kind = e2e::entry_kind::fifo}}},
    {.name = "FileReplacedByADirectory",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "open:1:gate:a.txt",
     .steps = {{.call = "open 1", .act = replace_by_directory}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Invalid argument >> while getting file handle for a.txt.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {{.name = "a.txt", .kind = e2e::entry_kind::directory}}},
    {.name = "FileGone",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "open:1:gate:a.txt",
     .steps = {{.call = "open 1", .act = remove_entry}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << No such file or directory >> while getting file handle for a.txt.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {}},

    // A drawn temporary name is taken before it is used: by the link that
    // names the complete work file,
    {.name = "WorkNameTakenBeforeTheLink",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "link:1:gate:>TVX*.TMP",
     .steps = {{.call = "link 1", .act = make_intruder}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << File exists >> while getting file handle for work file TVX?????.TMP.\n"
                        "Aborting!\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax"), file("TVX?????.TMP", "intruder")},
     .kept = {"a.txt"},
     .leftover_named = true},
    // or by the creation of a work file under its name, where no unnamed
    // one can be made.
    {.name = "WorkNameTaken",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "create:1:EOPNOTSUPP;create:2:gate",
     .steps = {{.call = "create 2", .act = make_intruder}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << File exists >> while getting file handle for work file TVX?????.TMP.\n"
                        "Aborting!\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax"), file("TVX?????.TMP", "intruder")},
     .kept = {"a.txt"},
     .leftover_named = true},
    // The file's name is taken by a newer version in the instant between
    // the commit's look and its swap: the swap is made again, which puts
    // the newer version back under the name, and the work file goes.
    {.name = "FileNameTakenRightBeforeTheSwap",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "exchange:1:gate:>a.txt",
     .steps = {{.call = "exchange 1", .act = replace_by_newer_file}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Stale file handle >> renaming the original file to the backup temp name: "
                        "TVX?????.TMP.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "newer")}},
    // If that second swap fails, nothing is deleted and the output says
    // where the newer version is.
    {.name = "FileNameTakenAndTheSwapBackFails",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "exchange:1:gate:>a.txt;exchange:2:EBUSY",
     .steps = {{.call = "exchange 1", .act = replace_by_newer_file}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Device or resource busy >> restoring saved original file: a.txt.\n\n"
                        "\nThe newer file that took the name a.txt is kept as TVX?????.TMP.\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xbx"), file("TVX?????.TMP", "newer")},
     .leftover_named = true},

    // Where no swap can be made, the work file is renamed over the file's
    // name right after the look: a newer version saved before it is found
    // there and kept, and the work file goes.
    {.name = "FileNameTakenBeforeTheLookWhereNoSwapIsMade",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "exchange:1+:EINVAL;link:1:gate:>TVX*.TMP",
     .steps = {{.call = "link 1",
                .act = [](const std::string& work) { replace_by_newer_file(directory_of(work) + "a.txt"); }}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Stale file handle >> renaming the original file to the backup temp name: "
                        "TVX?????.TMP.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "newer")}},
};

class EntryRaces : public testing::TestWithParam<race_row> {};

TEST_P(EntryRaces, NoEntryIsReplaced) {
    const race_row& c = GetParam();
    watched_run run = run_watched_row({c.name, c.files_before, c.args, c.rules, c.steps, c.expected_stdout,
                                       e2e::exits_with(1), c.files_after, c.kept});
    if (run.checked && c.leftover_named) expect_leftovers_named(run.result);
}

std::string row_name(const testing::TestParamInfo<race_row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Entries, EntryRaces, testing::ValuesIn(rows), row_name);

// An entry that takes the file's name after the file was opened and
// before the commit, the moment the work file is synced: the commit moves
// whatever the name holds then to the backup name and deletes it. A link
// must never turn into a plain file, and a newer version of the file must
// not be lost; the entry under the name after the run must be the
// newcomer.
struct newcomer_row {
    std::string name{};
    std::function<void(const std::string&)> act{};
    e2e::entry expected{};
};

void PrintTo(const newcomer_row& row, std::ostream* os) { *os << row.name; }

std::string kind_name(e2e::entry_kind kind) {
    switch (kind) {
    case e2e::entry_kind::file: return "a file";
    case e2e::entry_kind::directory: return "a directory";
    case e2e::entry_kind::symlink: return "a symbolic link";
    case e2e::entry_kind::fifo: return "a FIFO";
    case e2e::entry_kind::other: break;
    }
    return "another kind of entry";
}

const newcomer_row newcomer_rows[] = {
    {.name = "LinkTakesTheName",
     .act = replace_by_link,
     .expected = {.name = "a.txt", .bytes = "keep.txt", .kind = e2e::entry_kind::symlink}},
    {.name = "NewerVersionTakesTheName",
     .act = replace_by_newer_file,
     .expected = {.name = "a.txt", .bytes = "newer", .kind = e2e::entry_kind::file}},
    // Another program writes into the file in place, under the same name
    // and inode: the commit must not drop its bytes.
    {.name = "BytesAppendedInPlace",
     .act = append_in_place,
     .expected = {.name = "a.txt", .bytes = "xaxappended", .kind = e2e::entry_kind::file}},
    {.name = "BytesOverwrittenInPlace",
     .act = overwrite_in_place,
     .expected = {.name = "a.txt", .bytes = "XaX", .kind = e2e::entry_kind::file}},
};

class NewcomerUnderTheFileName : public testing::TestWithParam<newcomer_row> {};

TEST_P(NewcomerUnderTheFileName, IsNeverReplacedByTheCommit) {
    const newcomer_row& c = GetParam();
    // The sync is announced with the work file's path; the file beside it
    // is the one that changes.
    auto act = [&c](const std::string& work_path) { c.act(directory_of(work_path) + "a.txt"); };
    shim_watch watch({{.call = "fsync 1", .act = act}});
    std::vector<std::string> env = shim_env("fsync:1:gate");
    for (std::string& e : watch.env()) env.push_back(std::move(e));
    e2e::run_result result = e2e::run_row({
        .name = c.name,
        .files_before = {file("a.txt", "xax")},
        .args = {"a", "b", "a.txt"},
        .env = env,
    });
    std::vector<announcement> seen = watch.finish();
    ASSERT_TRUE(result.failure.empty()) << result.failure;
    ASSERT_EQ(seen.size(), 1u) << "the work file was never synced";
    const e2e::listed_entry* after = result.after_entry("a.txt");
    ASSERT_NE(after, nullptr) << "nothing is left under the file's name; output:\n" << result.raw_stdout;
    EXPECT_EQ(kind_name(after->kind), kind_name(c.expected.kind)) << "output:\n" << result.raw_stdout;
    EXPECT_EQ(after->bytes, c.expected.bytes) << "output:\n" << result.raw_stdout;
    // The commit refuses the newcomer as it refuses a taken backup name:
    // the move to the backup name is the step that fails.
    EXPECT_EQ(result.how_it_ended(), "exit 1");
    EXPECT_EQ(result.normalised_stdout,
              "\nProcessing file pattern < A.TXT >."
              "\nReplacing << a >> with << b >> in << a.txt >>"
              "\n\nERROR: << Stale file handle >> renaming the original file to the backup temp name: "
              "TVX?????.TMP.\n\n"
              "\nFILE: a.txt was in process but un-modified.\n\n"
              "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n");
    for (const e2e::listed_entry& entry : result.after) {
        EXPECT_FALSE(entry.name.starts_with("TVX")) << "left behind: " << entry.name;
    }
}

std::string newcomer_name(const testing::TestParamInfo<newcomer_row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AfterTheOpen, NewcomerUnderTheFileName, testing::ValuesIn(newcomer_rows), newcomer_name);

}  // namespace
}  // namespace tvx::faults
