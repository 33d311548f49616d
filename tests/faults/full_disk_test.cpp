// A disk that runs full while tvx writes a work file. Which of the engine's
// writes meets the full disk depends on where the work buffer fills up: each row places its bytes so that one chosen write path has to
// write the buffer out, on a tmpfs just big enough for the files, and then
// makes the same write fail through the shim, whose answer must match.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

struct disk_row {
    std::string name{};
    std::vector<e2e::entry> files_before{};
    std::vector<std::string> args{};
    // The size of the disk, in pages of 4096 bytes, and its number of
    // entries (0: no limit of its own).
    std::size_t pages = 0;
    std::size_t inodes = 0;
    // The shim's rules that fail the same call with ENOSPC.
    std::string shim_rules{};
    std::string expected_stdout{};
    std::vector<e2e::entry> files_after{};
    std::vector<std::string> kept{};
};

void PrintTo(const disk_row& row, std::ostream* os) { *os << row.name; }

e2e::entry file(std::string name, std::string bytes) { return {.name = std::move(name), .bytes = std::move(bytes)}; }

std::string z(std::size_t n) { return std::string(n, 'z'); }

// One stream buffer, and a file a little over one.
constexpr std::size_t b = build::buffer_size;
const std::string a_first = "a" + z(b + 8'000);
const std::string a_last = z(b + 8'000) + "a";

// The disk's pages for files of these sizes, and `spare` more.
std::size_t pages_for(std::initializer_list<std::size_t> sizes, std::size_t spare) {
    std::size_t pages = spare;
    for (std::size_t size : sizes) pages += (size + small_disk::page - 1) / small_disk::page;
    return pages;
}

// Each row's occurrence comes first, so the work file gets every byte from
// the start (only the prefix row copies one). Where the target "ab" is
// replaced by "X", the work buffer then holds one byte, and the row fills
// it up to a whole buffer with a run of z before the byte whose write has
// to write it out. The disk is sized for the files with two pages to
// spare, far less than a buffer.
const disk_row rows[] = {
    {.name = "PlainWriteWithNothingHeld",
     .files_before = {file("big.txt", a_first)},
     .args = {"a", "b", "big.txt"},
     .pages = pages_for({a_first.size()}, 2),
     .shim_rules = "write:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> on regular 'putc' function in main\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", a_first)},
     .kept = {"big.txt"}},
    {.name = "CopyOfTheUnchangedPrefix",
     .files_before = {file("big.txt", a_last)},
     .args = {"a", "b", "big.txt"},
     .pages = pages_for({a_last.size()}, 2),
     .shim_rules = "copy_file_range:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\n\nERROR: << No space left on device >> on regular 'putc' function in main\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", a_last)},
     .kept = {"big.txt"}},
    {.name = "WriteAfterHeldBytes",
     // X, the z and the held a fill the buffer; c breaks the match.
     .files_before = {file("big.txt", "ab" + z(b - 2) + "ac" + "zz")},
     .args = {"ab", "X", "big.txt"},
     .pages = pages_for({b + 4}, 2),
     .shim_rules = "write:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << ab >> with << X >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> on 'putc' function after 'hold string' output "
                        "in main\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< ab >> replaced with << X >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", "ab" + z(b - 2) + "ac" + "zz")},
     .kept = {"big.txt"}},
    {.name = "HeldBytesWrittenAtAMismatch",
     // X and the z fill the buffer; the held a goes out at the c.
     .files_before = {file("big.txt", "ab" + z(b - 1) + "ac")},
     .args = {"ab", "X", "big.txt"},
     .pages = pages_for({b + 3}, 2),
     .shim_rules = "write:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << ab >> with << X >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> in 'put_a_string' routine.\n"
                        "\n(Probably out of disk space.)\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< ab >> replaced with << X >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", "ab" + z(b - 1) + "ac")},
     .kept = {"big.txt"}},
    {.name = "ReplacementWritten",
     // The second occurrence's X meets the full buffer.
     .files_before = {file("big.txt", "ab" + z(b - 1) + "ab")},
     .args = {"ab", "X", "big.txt"},
     .pages = pages_for({b + 3}, 2),
     .shim_rules = "write:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << ab >> with << X >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> in 'put_a_string' routine.\n"
                        "\n(Probably out of disk space.)\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< ab >> replaced with << X >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", "ab" + z(b - 1) + "ab")},
     .kept = {"big.txt"}},
    {.name = "HeldBytesAtTheEndOfInput",
     .files_before = {file("big.txt", "ab" + z(b - 1) + "a")},
     .args = {"ab", "X", "big.txt"},
     .pages = pages_for({b + 2}, 2),
     .shim_rules = "write:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << ab >> with << X >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> on 'putc' function \"ungotten\" character\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< ab >> replaced with << X >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", "ab" + z(b - 1) + "a")},
     .kept = {"big.txt"}},
    {.name = "WriteOutBeforeTheCommit",
     // 20,002 bytes: five pages, and one more free for a work file that
     // needs five.
     .files_before = {file("big.txt", "ab" + z(20'000))},
     .args = {"ab", "X", "big.txt"},
     .pages = 6,
     .shim_rules = "write:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << ab >> with << X >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> while writing out work file TVX?????.TMP.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< ab >> replaced with << X >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", "ab" + z(20'000))},
     .kept = {"big.txt"}},
    {.name = "NoEntryLeftForTheWorkFile",
     // The disk's root, the run's directory and the file use every entry.
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .pages = 4,
     .inodes = 3,
     .shim_rules = "create:1:ENOSPC",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << No space left on device >> while getting file handle for work file "
                        "TVX?????.TMP.\nAborting!\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    {.name = "SecondFileDoesNotFit",
     // a.txt (one page) is changed in the two free pages; big.txt's first
     // buffer does not fit in them.
     .files_before = {file("a.txt", "xax"), file("big.txt", a_first)},
     .args = {"a", "b", "*.txt"},
     .pages = pages_for({3, a_first.size()}, 2),
     // A full disk stays full: the write that tries again after the space
     // the program held is freed meets it too.
     .shim_rules = "write:2+:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> on regular 'putc' function in main\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .files_after = {file("a.txt", "xbx"), file("big.txt", a_first)},
     .kept = {"big.txt"}},
};

e2e::row row_of(const disk_row& c, std::vector<std::string> env) {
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

class FullDisk : public testing::TestWithParam<disk_row> {};

TEST_P(FullDisk, OnARealSmallDisk) {
    const disk_row& c = GetParam();
    if (auto why = small_disk::refusal()) GTEST_SKIP() << *why;
    small_disk disk(c.pages, c.inodes);
    if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
    e2e::run_result result;
    e2e::check_row(row_of(c, {}), &result);
    if (IsSkipped() || HasFatalFailure()) return;
    expect_untouched(result, c.kept);
}

TEST_P(FullDisk, ByTheShimAtTheSameCall) {
    const disk_row& c = GetParam();
    e2e::run_result result;
    e2e::check_row(row_of(c, shim_env(c.shim_rules)), &result);
    if (IsSkipped() || HasFatalFailure()) return;
    expect_untouched(result, c.kept);
}

std::string row_name(const testing::TestParamInfo<disk_row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(WritePaths, FullDisk, testing::ValuesIn(rows), row_name);

}  // namespace
}  // namespace tvx::faults
