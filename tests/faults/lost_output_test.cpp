// Standard output that cannot be written: a full device under a
// redirection, an I/O error. The run goes on and does its files (they
// matter more than its messages), and each of its ends tells the first
// failure in one line on standard error and does not end as a success; a
// break still ends by its signal. A reader that went away (EPIPE) is no
// failure.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

e2e::entry file(std::string name, std::string bytes) { return {.name = std::move(name), .bytes = std::move(bytes)}; }

const std::string full_device = "tvx: error writing standard output: No space left on device\n";
const std::string io_error = "tvx: error writing standard output: Input/output error\n";

// Three reads of a buffer each; the only occurrence is in the first.
const std::string big = "a" + std::string(2 * build::buffer_size + 4'000, 'z');

struct lost_output_row {
    std::string name;
    std::vector<e2e::entry> before;
    std::vector<std::string> args;
    // Standard output is /dev/full; else the shim's rules make its writes
    // fail (descriptor 1).
    bool to_full_device = false;
    std::string rules{};
    std::vector<gate_step> steps{};
    std::string expected_stdout{};
    std::string expected_stderr;
    e2e::exit_expectation expected_exit;
    std::vector<e2e::entry> after;
};

void PrintTo(const lost_output_row& row, std::ostream* os) { *os << row.name; }

const std::vector<e2e::entry> two_files = {file("a.txt", "xax"), file("b.txt", "xax")};
const std::vector<e2e::entry> two_changed = {file("a.txt", "xbx"), file("b.txt", "xbx")};
const std::vector<e2e::entry> bystander = {file("x", "a")};

const lost_output_row rows[] = {
    // A normal end: 1 in the place of 0.
    {.name = "NormalEndOnAFullDevice", .before = two_files, .args = {"a", "b", "*.txt"}, .to_full_device = true,
     .expected_stderr = full_device, .expected_exit = e2e::exits_with(1), .after = two_changed},
    {.name = "NormalEndAfterAnInputOutputError", .before = two_files, .args = {"a", "b", "*.txt"},
     .rules = "write:1+:EIO:#1", .expected_stderr = io_error, .expected_exit = e2e::exits_with(1),
     .after = two_changed},
    {.name = "TheFirstFailureIsTheOneTold", .before = two_files, .args = {"a", "b", "*.txt"},
     .rules = "write:1:EIO:#1;write:2+:ENOSPC:#1", .expected_stderr = io_error,
     .expected_exit = e2e::exits_with(1), .after = two_changed},
    // One lost message: the later ones are written all the same.
    {.name = "LaterMessagesStillWritten", .before = {file("a.txt", "xax")}, .args = {"a", "b", "a.txt"},
     .rules = "write:2:ENOSPC:#1",
     .expected_stdout = "\nProcessing file pattern < A.TXT >. 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < A.TXT >.\n",
     .expected_stderr = full_device, .expected_exit = e2e::exits_with(1), .after = {file("a.txt", "xbx")}},
    {.name = "AReaderThatWentAwayIsNoFailure", .before = two_files, .args = {"a", "b", "*.txt"},
     .rules = "write:1+:EPIPE:#1", .expected_stderr = "", .expected_exit = e2e::exits_with(0), .after = two_changed},
    {.name = "AFailureAfterTheReaderWentAway", .before = {file("a.txt", "xax")}, .args = {"a", "b", "a.txt"},
     .rules = "write:1:EPIPE:#1;write:2:EIO:#1",
     .expected_stdout = " 1 TIME\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < A.TXT >.\n",
     .expected_stderr = io_error, .expected_exit = e2e::exits_with(1), .after = {file("a.txt", "xbx")}},
    // Ends that were failures already: told all the same.
    {.name = "NormalEndAfterAMissingFile", .before = two_files, .args = {"a", "b", "a.txt", "missing.txt"},
     .to_full_device = true, .expected_stderr = full_device, .expected_exit = e2e::exits_with(1),
     .after = {file("a.txt", "xbx"), file("b.txt", "xax")}},
    // The help screen and the options.
    {.name = "HelpScreenWithoutArguments", .before = bystander, .args = {}, .to_full_device = true,
     .expected_stderr = full_device, .expected_exit = e2e::exits_with(1), .after = bystander},
    {.name = "HelpScreenOfAShortCommandLine", .before = bystander, .args = {"a", "b"}, .to_full_device = true,
     .expected_stderr = full_device, .expected_exit = e2e::exits_with(1), .after = bystander},
    {.name = "HelpOption", .before = bystander, .args = {"--help"}, .to_full_device = true,
     .expected_stderr = full_device, .expected_exit = e2e::exits_with(1), .after = bystander},
    {.name = "VersionOption", .before = bystander, .args = {"--version"}, .to_full_device = true,
     .expected_stderr = full_device, .expected_exit = e2e::exits_with(1), .after = bystander},
    // A preview: its diff is its output, and a lost one is a failure, 2;
    // one that writes nothing has nothing to lose.
    {.name = "PreviewOnAFullDevice", .before = two_files, .args = {"--diff", "a", "b", "*.txt"},
     .to_full_device = true, .expected_stderr = full_device, .expected_exit = e2e::exits_with(2),
     .after = two_files},
    {.name = "PreviewWithNothingToShow", .before = two_files, .args = {"--diff", "q", "b", "*.txt"},
     .to_full_device = true, .expected_stderr = "", .expected_exit = e2e::exits_with(0), .after = two_files},
    {.name = "PreviewWhoseReaderWentAway", .before = two_files, .args = {"--diff", "a", "b", "*.txt"},
     .rules = "write:1+:EPIPE:#1", .expected_stderr = "", .expected_exit = e2e::exits_with(1), .after = two_files},
    // Stops: their status is 1 already; the line comes once, last.
    {.name = "StopAtAReadOnlyFile", .before = {{.name = "a.txt", .bytes = "xax", .mode = 0444}},
     .args = {"a", "b", "a.txt"}, .to_full_device = true, .expected_stderr = full_device,
     .expected_exit = e2e::exits_with(1), .after = {{.name = "a.txt", .bytes = "xax", .mode = 0444}}},
    {.name = "StopAtABadHexValue", .before = bystander, .args = {"\\xZZ", "b", "x"}, .to_full_device = true,
     .expected_stderr = full_device, .expected_exit = e2e::exits_with(1), .after = bystander},
    {.name = "StopAtAnEmptyTarget", .before = bystander, .args = {"", "b", "x"}, .to_full_device = true,
     .expected_stderr = full_device, .expected_exit = e2e::exits_with(1), .after = bystander},
    {.name = "StopAtAReadError", .before = {file("a.txt", "xax")}, .args = {"a", "b", "a.txt"},
     .rules = "write:1+:EIO:#1;read:1:EIO:a.txt", .expected_stderr = io_error,
     .expected_exit = e2e::exits_with(1), .after = {file("a.txt", "xax")}},
    // A break ends by its signal, which tells nothing of the messages: the
    // line comes after the break sequence's lost lines.
    {.name = "BreakWhileReading", .before = {file("big.txt", big)}, .args = {"a", "b", "big.txt"},
     .rules = "write:1+:EIO:#1;read:2:gate:big.txt", .steps = {{.call = "read 2", .signals = {SIGINT}}},
     .expected_stderr = io_error, .expected_exit = e2e::dies_by(SIGINT), .after = {file("big.txt", big)}},
};

class LostOutput : public testing::TestWithParam<lost_output_row> {};

TEST_P(LostOutput, TheRunGoesOnAndItsEndTellsIt) {
    const lost_output_row& c = GetParam();
    shim_watch watch(c.steps);
    std::vector<std::string> env;
    if (!c.rules.empty()) {
        env = shim_env(c.rules);
        for (std::string& e : watch.env()) env.push_back(std::move(e));
    }
    std::vector<std::string> launcher;
    if (c.to_full_device) launcher = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
    e2e::run_result result;
    e2e::check_row(
        {
            .name = c.name,
            .files_before = c.before,
            .args = c.args,
            .stdin_from = e2e::stdin_source::dev_null,
            .stderr_to = e2e::stderr_target::pipe,
            .env = env,
            .launcher = launcher,
            .expected_stdout = c.expected_stdout,
            .expected_exit = c.expected_exit,
            .files_after = c.after,
        },
        &result);
    std::vector<announcement> seen = watch.finish();
    if (testing::Test::IsSkipped()) return;
    EXPECT_EQ(result.raw_stderr, c.expected_stderr);
    for (const gate_step& step : c.steps) {
        bool reached = false;
        for (const announcement& a : seen) reached = reached || a.call == step.call;
        EXPECT_TRUE(reached) << "the program never reached " << step.call;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, LostOutput, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<lost_output_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tvx::faults
