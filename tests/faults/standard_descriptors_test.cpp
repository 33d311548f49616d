// tvx started with some of its standard descriptors closed, in every
// combination: a file or a work file that got descriptor 1 would receive
// the program's messages. The file must come back with exactly its new
// contents, and the messages, where standard output is open, exactly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

// 100,000 bytes whose occurrence lies beyond the first buffer, so that the
// work file is written in several pieces after its prefix is copied.
const std::string old_bytes = std::string(70'000, 'z') + "a" + std::string(29'999, 'z');
const std::string new_bytes = std::string(70'000, 'z') + "b" + std::string(29'999, 'z');

struct closed_row {
    std::string name;
    bool in, out, err;  // closed when true
};

void PrintTo(const closed_row& row, std::ostream* os) { *os << row.name; }

const closed_row rows[] = {
    {"Input", true, false, false},       {"Output", false, true, false},
    {"Error", false, false, true},       {"InputAndOutput", true, true, false},
    {"InputAndError", true, false, true}, {"OutputAndError", false, true, true},
    {"AllThree", true, true, true},
};

class ClosedStandardDescriptors : public testing::TestWithParam<closed_row> {};

TEST_P(ClosedStandardDescriptors, TheFileGetsExactlyItsNewContents) {
    const closed_row& c = GetParam();
    // The shell closes them and then becomes tvx.
    std::string closes = std::string(c.in ? " <&-" : "") + (c.out ? " >&-" : "") + (c.err ? " 2>&-" : "");
    e2e::check_row({
        .name = c.name,
        .files_before = {{.name = "big.txt", .bytes = old_bytes}},
        .args = {"a", "b", "big.txt"},
        .stdin_from = e2e::stdin_source::dev_null,
        .launcher = {"/bin/sh", "-c", "exec \"$0\" \"$@\"" + closes},
        .expected_stdout = c.out ? ""
                                 : "\nProcessing file pattern < BIG.TXT >."
                                   "\nReplacing << a >> with << b >> in << big.txt >> 1 TIME"
                                   "\n\n<< a >> replaced with << b >> in << 1 >> files\n"
                                   "     for file pattern < BIG.TXT >.\n",
        .expected_exit = e2e::exits_with(0),
        .files_after = std::vector<e2e::entry>{{.name = "big.txt", .bytes = new_bytes}},
    });
}

INSTANTIATE_TEST_SUITE_P(Combinations, ClosedStandardDescriptors, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<closed_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tvx::faults
