// Where /proc/self/fd is missing, a work file without a name could never
// be linked: the work file is made under its name from the start. The
// run is otherwise a plain run's. Made by the shim (the look at
// /proc/self/fd fails) and for real (an empty tmpfs over /proc, in a mount
// namespace of the run's own).
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

struct proc_row {
    std::string name;
    std::string rules;  // besides the announcements
    std::vector<std::string> launcher;
};

void PrintTo(const proc_row& row, std::ostream* os) { *os << row.name; }

const std::string hide_proc = "mount -t tmpfs tvx-no-proc /proc && exec \"$0\" \"$@\"";

const proc_row rows[] = {
    {"LookAtProcFails", "stat:1:ENOENT:/proc/self/fd", {}},
    {"ProcHidden", "", {"unshare", "-m", "/bin/sh", "-c", hide_proc}},
};

std::optional<std::string> refusal(const proc_row& c) {
    if (c.launcher.empty()) return std::nullopt;
#if defined(__SANITIZE_ADDRESS__)
    // It reads its options from /proc/self/environ and looks for leaks
    // through /proc/PID/task.
    return std::string("a sanitized tvx cannot run without /proc");
#else
    if (std::system("unshare -m /bin/sh -c 'mount -t tmpfs tvx-probe /proc' >/dev/null 2>&1") != 0) {
        return std::string("this machine refuses a mount namespace with its own /proc (unshare -m, mount)");
    }
    return std::nullopt;
#endif
}

class ProcMissing : public testing::TestWithParam<proc_row> {};

TEST_P(ProcMissing, TheWorkFileIsNamedFromTheStart) {
    const proc_row& c = GetParam();
    if (auto why = refusal(c)) GTEST_SKIP() << *why;
    shim_watch watch({});
    std::vector<std::string> env = shim_env("open:1+:announce:a.txt;create:1+:announce;link:1+:announce;" + c.rules);
    for (std::string& e : watch.env()) env.push_back(std::move(e));
    e2e::check_row({
        .name = c.name,
        .files_before = {{.name = "a.txt", .bytes = "xax", .mode = 0640}},
        .args = {"a", "b", "a.txt"},
        .stdin_from = e2e::stdin_source::dev_null,
        .env = env,
        .launcher = c.launcher,
        .expected_stdout = "\nProcessing file pattern < A.TXT >."
                           "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                           "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < A.TXT >.\n",
        .expected_exit = e2e::exits_with(0),
        .files_after = std::vector<e2e::entry>{{.name = "a.txt", .bytes = "xbx", .mode = 0640}},
    });
    std::vector<announcement> seen = watch.finish();
    if (IsSkipped() || HasFatalFailure()) return;
    int opens_by_name = 0, creates = 0;
    for (const announcement& a : seen) {
        std::string func = a.call.substr(0, a.call.find(' '));
        if (func == "open" && a.name == "a.txt") ++opens_by_name;
        if (func == "create") {
            ++creates;
            EXPECT_EQ(e2e::normalise_name(a.name), "TVX?????.TMP") << "a work file made without a name: " << a.name;
        }
        EXPECT_NE(func, "link") << "the work file was linked: " << a.name;
    }
    EXPECT_EQ(creates, 1);
    // The open for reading only: the update check opens nothing.
    EXPECT_EQ(opens_by_name, 1);
}

INSTANTIATE_TEST_SUITE_P(Fallbacks, ProcMissing, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<proc_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tvx::faults
