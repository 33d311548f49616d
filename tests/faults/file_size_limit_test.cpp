// A file-size limit (ulimit -f) smaller than the work file: the write that
// meets it fails with "File too large" and its stop, like a full disk,
// instead of the signal that the limit would send ending the run with its
// work file left behind.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

struct limit_row {
    std::string name;
    std::string bytes;
    std::string expected_stdout;
};

void PrintTo(const limit_row& row, std::ostream* os) { *os << row.name; }

// A million bytes of z with the one occurrence of "a" at `at`.
std::string million_with_a_at(std::size_t at) {
    std::string bytes(1'000'000, 'z');
    bytes[at] = 'a';
    return bytes;
}

// The limit is 100 blocks: 51,200 bytes where a block is 512 bytes (as
// POSIX has it), 102,400 where a shell counts kilobytes. The files are far
// larger either way.
const std::string limit_script = "ulimit -f 100 && exec \"$0\" \"$@\"";

const limit_row rows[] = {
    // The occurrence comes first: the engine's plain write meets the limit.
    {.name = "WriteMeetsTheLimit",
     .bytes = million_with_a_at(0),
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << File too large >> on regular 'putc' function in main\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n"},
    // The occurrence comes late: the copy of the unchanged prefix meets it.
    {.name = "PrefixCopyMeetsTheLimit",
     .bytes = million_with_a_at(999'999),
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\n\nERROR: << File too large >> on regular 'putc' function in main\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n"},
};

class FileSizeLimit : public testing::TestWithParam<limit_row> {};

TEST_P(FileSizeLimit, TheWriteFailsWithItsStop) {
    const limit_row& c = GetParam();
    e2e::run_result result;
    e2e::check_row(
        {
            .name = c.name,
            .files_before = {{.name = "big.txt", .bytes = c.bytes}},
            .args = {"a", "b", "big.txt"},
            .stdin_from = e2e::stdin_source::dev_null,
            .launcher = {"/bin/sh", "-c", limit_script},
            .prepare = age_files,
            .expected_stdout = c.expected_stdout,
            // Not a death by SIGXFSZ.
            .expected_exit = e2e::exits_with(1),
            // No work file is left.
            .files_after = std::vector<e2e::entry>{{.name = "big.txt", .bytes = c.bytes}},
        },
        &result);
    if (IsSkipped() || HasFatalFailure()) return;
    expect_untouched(result, {"big.txt"});
}

INSTANTIATE_TEST_SUITE_P(Ulimit, FileSizeLimit, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<limit_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tvx::faults
