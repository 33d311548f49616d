// What can go wrong during the walk of a `**` filespec, made for real: a
// directory removed or swapped for a link before the walk enters it (the
// shim holds a directory's listing until the test has done it), the
// user's break in a directory below the start and while a directory is
// listed, and a disk that runs full in a directory below the start.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

namespace fs = std::filesystem;

e2e::entry file(std::string name, std::string bytes) { return {.name = std::move(name), .bytes = std::move(bytes)}; }

struct walk_row {
    std::string name{};
    std::vector<e2e::entry> files_before{};
    std::vector<std::string> args{};
    std::string rules{};
    std::vector<gate_step> steps{};
    std::string expected_stdout{};
    e2e::exit_expectation expected_exit{};
    std::vector<e2e::entry> files_after{};
    std::vector<std::string> kept{};
};

void PrintTo(const walk_row& row, std::ostream* os) { *os << row.name; }

// The sibling `name` of the directory whose listing the shim announced.
fs::path sibling(const std::string& announced, const std::string& name) {
    return fs::path(announced).parent_path() / name;
}

void remove_tree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

const std::vector<e2e::entry> three_dirs = {file("a/a.txt", "a"), file("b/b.txt", "a"), file("c/c.txt", "a")};

// Three reads of a buffer each; the only occurrence is in the first.
const std::string big = "a" + std::string(70'000, 'z');

// The listings the shim counts: the start's is the first, then one for
// each directory as the walk enters it.
const walk_row rows[] = {
    {.name = "DirectoryRemovedBeforeItIsEntered",
     .files_before = three_dirs,
     .args = {"a", "b", "**/*.txt"},
     .rules = "opendir:2:gate",
     .steps = {{.call = "opendir 2", .act = [](const std::string& a) { remove_tree(sibling(a, "b")); }}},
     .expected_stdout = "\nProcessing file pattern < **/*.TXT >."
                        "\nReplacing << a >> with << b >> in << a/a.txt >> 1 TIME"
                        "\nCannot search directory b: No such file or directory.\n"
                        "\nReplacing << a >> with << b >> in << c/c.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < **/*.TXT >.\n",
     .expected_exit = e2e::exits_with(1),
     .files_after = {file("a/a.txt", "b"), file("c/c.txt", "b")}},
    // A link put in the place of a directory after its parent was read is
    // never followed: a/a.txt is not found a second time as b/a.txt.
    {.name = "DirectorySwappedForALink",
     .files_before = three_dirs,
     .args = {"a", "b", "**/*.txt"},
     .rules = "opendir:2:gate",
     .steps = {{.call = "opendir 2",
                .act =
                    [](const std::string& a) {
                        remove_tree(sibling(a, "b"));
                        fs::create_directory_symlink("a", sibling(a, "b"));
                    }}},
     .expected_stdout = "\nProcessing file pattern < **/*.TXT >."
                        "\nReplacing << a >> with << b >> in << a/a.txt >> 1 TIME"
                        "\nCannot search directory b: Not a directory.\n"
                        "\nReplacing << a >> with << b >> in << c/c.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < **/*.TXT >.\n",
     .expected_exit = e2e::exits_with(1),
     .files_after = {file("a/a.txt", "b"), {.name = "b", .bytes = "a", .kind = e2e::entry_kind::symlink},
                     file("c/c.txt", "b")}},
    // The break in a directory below the start names the file by its path
    // there; the file changed before it keeps its new contents.
    {.name = "BreakInADeepDirectory",
     .files_before = {file("top.txt", "a"), file("x/y/z/big.txt", big)},
     .args = {"a", "b", "**/*.txt"},
     .rules = "read:2:gate:big.txt",
     .steps = {{.call = "read 2", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < **/*.TXT >."
                        "\nReplacing << a >> with << b >> in << top.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << x/y/z/big.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: x/y/z/big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < **/*.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("top.txt", "b"), file("x/y/z/big.txt", big)},
     .kept = {"x/y/z/big.txt"}},
    // Between two files, while the walk reads the next directory: the
    // sequence speaks of the last file, as between two files of one
    // directory, by its names in its own directory; nothing of the
    // directory being read is touched.
    {.name = "BreakWhileADirectoryIsListed",
     .files_before = three_dirs,
     .args = {"a", "b", "**/*.txt"},
     .rules = "opendir:3:gate",
     .steps = {{.call = "opendir 3", .signals = {SIGTERM}}},
     .expected_stdout = "\nProcessing file pattern < **/*.TXT >."
                        "\nReplacing << a >> with << b >> in << a/a.txt >> 1 TIME"
                        "\n\nERROR: << No such file or directory >> deleting work file: a/TVX?????.TMP.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a/a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < **/*.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGTERM),
     .files_after = {file("a/a.txt", "b"), file("b/b.txt", "a"), file("c/c.txt", "a")},
     .kept = {"b/b.txt", "c/c.txt"}},
};

class TreeWalkFaults : public testing::TestWithParam<walk_row> {};

TEST_P(TreeWalkFaults, AtTheirMoment) {
    const walk_row& c = GetParam();
    (void)run_watched_row({c.name, c.files_before, c.args, c.rules, c.steps, c.expected_stdout, c.expected_exit,
                           c.files_after, c.kept});
}

std::string walk_row_name(const testing::TestParamInfo<walk_row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(During, TreeWalkFaults, testing::ValuesIn(rows), walk_row_name);

// ---------------------------------------------------------------------------

// A full disk below the start: the file committed before it in another
// directory keeps its new contents, the deep file its old ones, and no
// work file is left. Each row runs on a real small disk and, failing the
// same call, through the shim.
struct disk_row {
    std::string name{};
    std::vector<e2e::entry> files_before{};
    std::vector<std::string> args{};
    std::size_t pages = 0;
    std::string shim_rules{};
    std::string expected_stdout{};
    std::vector<e2e::entry> files_after{};
    std::vector<std::string> kept{};
};

void PrintTo(const disk_row& row, std::ostream* os) { *os << row.name; }

std::string z(std::size_t n) { return std::string(n, 'z'); }

const disk_row disk_rows[] = {
    // a/first.txt takes a page and, while it is committed, one more; the
    // deep file's five pages then find only two.
    {.name = "WriteOutInADeepDirectory",
     .files_before = {file("a/first.txt", "xabx"), file("a/b/c/d/big.txt", "ab" + z(20'000))},
     .args = {"ab", "X", "**/*.txt"},
     .pages = 8,
     // A full disk stays full: the write that tries again after the space
     // the program held is freed meets it too.
     .shim_rules = "write:2+:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < **/*.TXT >."
                        "\nReplacing << ab >> with << X >> in << a/first.txt >> 1 TIME"
                        "\nReplacing << ab >> with << X >> in << a/b/c/d/big.txt >>"
                        "\n\nERROR: << No space left on device >> while writing out work file "
                        "a/b/c/d/TVX?????.TMP.\n"
                        "\nFILE: a/b/c/d/big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< ab >> replaced with << X >> in << 1 >> files\n     for file pattern < **/*.TXT >.\n",
     .files_after = {file("a/first.txt", "xXx"), file("a/b/c/d/big.txt", "ab" + z(20'000))},
     .kept = {"a/b/c/d/big.txt"}},
};

e2e::row disk_row_of(const disk_row& c, std::vector<std::string> env) {
    return {
        .name = c.name,
        .files_before = c.files_before,
        .args = c.args,
        .env = std::move(env),
        .prepare = age_files,
        .expected_stdout = c.expected_stdout,
        .expected_exit = e2e::exits_with(1),
        .files_after = c.files_after,
    };
}

class TreeFullDisk : public testing::TestWithParam<disk_row> {};

TEST_P(TreeFullDisk, OnARealSmallDisk) {
    const disk_row& c = GetParam();
    if (auto why = small_disk::refusal()) GTEST_SKIP() << *why;
    small_disk disk(c.pages);
    if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
    e2e::run_result result;
    e2e::check_row(disk_row_of(c, {}), &result);
    if (IsSkipped() || HasFatalFailure()) return;
    expect_untouched(result, c.kept);
}

TEST_P(TreeFullDisk, ByTheShimAtTheSameCall) {
    const disk_row& c = GetParam();
    e2e::run_result result;
    e2e::check_row(disk_row_of(c, shim_env(c.shim_rules)), &result);
    if (IsSkipped() || HasFatalFailure()) return;
    expect_untouched(result, c.kept);
}

std::string disk_row_name(const testing::TestParamInfo<disk_row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(BelowTheStart, TreeFullDisk, testing::ValuesIn(disk_rows), disk_row_name);

}  // namespace
}  // namespace tvx::faults
