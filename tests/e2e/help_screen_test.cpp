// The help screen of a command line with fewer than three arguments: its
// exact text, its exit status, the key wait where standard input and output
// are terminals and none at all elsewhere (nothing is read from a pipe,
// /dev/null or a closed input, nor from a terminal whose output goes to a
// pipe), a user break while it waits for the key; and the two options,
// --help and --version, which only the one and only argument is.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"

namespace {

using namespace std::string_literals;
namespace e2e = tvx::e2e;

// The banner, the contact lines and the description.
const std::string help_about = R"(
TORVEX v2.0 (for Linux) - Mmm dd yyyy hh:mm:ss
TORVEX developers
Sources, manual and issue tracker: see the project's README
Free software, provided as is, without warranty

TORVEX reads the input file(s), searches for the target
string and replaces it with the specified string.  The strings may
include embedded blanks if delimited by single quotes.  Hex values
may also be used. The file specification may include DOS "wildcard"
characters such as "*" and "?".  Multiple filespecs may be entered
on the command line.

TORVEX uses temporary files for a measure of safety.  AFTER
successful completion of string replacement for a given file the
original input file is deleted and the temporary file containing the
string replacements is renamed to that of the original input file.

A <CTRL><C> key sequence discontinues processing of the current
input file leaving it un-modified.

WARNING: Exercise great caution (and basically know what you're doing)
         when modifying binary files.  They are VERY sensitive to
         file length and internal changes.

)";

// Only on a terminal: the prompt, which ends without a line feed, and
// after the key, back to the start of the prompt line and 55 blanks over it.
const std::string help_prompt = "                        << PRESS ANY KEY FOR USAGE >>";
const std::string help_blanking = "\r"s
                                  "                                                       ";  // 55 blanks

// The usage text, which ends with a line feed of its own, so that the shell
// prompt starts on a line of its own.
const std::string help_usage = R"(
USAGE: tvx <old string> <new string> <filespec(s)>

DELETING STRINGS: To delete a target string use the CTL-D key sequence as
                  a replacement string.

     Example: Delete all occurrences of the words "file header" in files                      MYDATA.TXT and YOURDATA.TXT

                 tvx 'file header' $'\x04' mydata.txt yourdata.txt

USING HEX VALUES:

   Example 1: Replace all the tabs in files with the extension "TXT" with                     3 spaces.

                 tvx '\x09' '\x20\x20\x20' '*.TXT'
                              (OR)
                 tvx '\x09' '   ' '*.TXT'

   Example 2: Change all occurrences of the string "\x09" to the string "TAB".
                 tvx '\\x09' TAB <filespec(s)>

 Notice that the double backslash allows referencing a "\" string as a literal.
)";

const std::string help_head = help_about + help_prompt;
const std::string help_screen_at_terminal = help_head + help_blanking + help_usage;
const std::string help_screen_without_key = help_about + help_usage;

// A break at the key wait: no file is in process, so the removal of the
// (empty) work name finds nothing, the notice names nobody, and before the
// pattern loop there is no summary.
const std::string break_at_help = R"(

ERROR: << No such file or directory >> deleting work file: .


Program terminated by user.

FILE:  was in process but un-modified.

)";

const std::string prompt = "<< PRESS ANY KEY FOR USAGE >>";

// A file in the directory that no help screen may touch.
const std::vector<e2e::entry> bystander = {{.name = "A.TXT", .bytes = "a\\x4G b"}};

struct command_line {
    std::string name;
    std::vector<std::string> args;
    // No argument asks what the program is; one or two are a usage mistake
    // (an empty shell variable, a forgotten filespec).
    int status;
};

const command_line short_command_lines[] = {
    {.name = "no_argument", .args = {}, .status = 0},
    {.name = "one_argument", .args = {"a"}, .status = 1},
    {.name = "two_arguments", .args = {"a", "b"}, .status = 1},
    {.name = "two_arguments_naming_the_file", .args = {"a", "A.TXT"}, .status = 1},
    // Nothing is decoded, so a bad escape is not reported.
    {.name = "bad_hex_in_both", .args = {"\\x4G", "\\xZZ"}, .status = 1},
    {.name = "bad_hex_at_end", .args = {"\\x", "\\x4"}, .status = 1},
    {.name = "empty_arguments", .args = {"", ""}, .status = 1},
    {.name = "one_empty_argument", .args = {""}, .status = 1},
};

struct input_source {
    std::string name;
    e2e::stdin_source from;
    std::string bytes;
};

// None of them is a terminal, so nobody can press a key: no prompt, no
// wait and no read. An input kept open would hang a program that waited.
const input_source inputs_off_a_terminal[] = {
    {.name = "dev_null", .from = e2e::stdin_source::dev_null, .bytes = ""},
    {.name = "pipe_one_byte", .from = e2e::stdin_source::pipe, .bytes = "x"},
    {.name = "pipe_line_feed", .from = e2e::stdin_source::pipe, .bytes = "\n"},
    {.name = "pipe_nul_byte", .from = e2e::stdin_source::pipe, .bytes = "\0"s},
    {.name = "pipe_ff_byte", .from = e2e::stdin_source::pipe, .bytes = "\xff"},
    {.name = "pipe_several_bytes", .from = e2e::stdin_source::pipe, .bytes = "yes\n"},
    {.name = "pipe_at_end", .from = e2e::stdin_source::pipe, .bytes = ""},
    {.name = "pipe_kept_open", .from = e2e::stdin_source::pipe_kept_open, .bytes = "k"},
    {.name = "pipe_kept_open_empty", .from = e2e::stdin_source::pipe_kept_open, .bytes = ""},
    {.name = "closed", .from = e2e::stdin_source::closed, .bytes = ""},
};

TEST(HelpScreen, OffATerminalTheUsageFollowsAtOnce) {
    for (const command_line& line : short_command_lines) {
        for (const input_source& input : inputs_off_a_terminal) {
            e2e::check_row({
                .name = line.name + "/" + input.name,
                .files_before = bystander,
                .args = line.args,
                .stdin_bytes = input.bytes,
                .stdin_from = input.from,
                .expected_stdout = help_screen_without_key,
                .expected_exit = e2e::exits_with(line.status),
            });
        }
    }
}

// Not one byte of the input is taken: what follows in a pipeline gets it
// all, as with `printf 'xyz\n' | (tvx a b; cat)`.
TEST(HelpScreen, OffATerminalNothingIsReadFromTheInput) {
    const struct {
        std::string name;
        std::string arguments;
        int status;
    } rows[] = {
        {.name = "no_argument", .arguments = "", .status = 0},
        {.name = "two_arguments", .arguments = " a b", .status = 1},
    };
    for (const auto& r : rows) {
        e2e::check_row({
            .name = r.name,
            .files_before = bystander,
            .args = {"-c", "\"$0\"" + r.arguments + "; status=$?; cat; exit \"$status\"", e2e::default_program()},
            .stdin_bytes = "xyz\n",
            .program = "/bin/sh",
            .expected_stdout = help_screen_without_key + "xyz\n",
            .expected_exit = e2e::exits_with(r.status),
        });
    }
}

// A key is waited for only where someone sees the prompt: with standard
// output going to a file or a pipe (`tvx > help.txt`), the screen comes at
// once even though standard input is a terminal, which keeps its settings.
// A program that waited would sit there until the guard kills it.
TEST(HelpScreen, OutputOffATerminalWaitsForNoKey) {
    for (const command_line& line : short_command_lines) {
        e2e::check_row({
            .name = line.name,
            .files_before = bystander,
            .args = line.args,
            .stdin_from = e2e::stdin_source::terminal,
            .expected_stdout = help_screen_without_key,
            .expected_exit = e2e::exits_with(line.status),
            .guard_seconds = 20,
        });
    }
}

TEST(HelpScreen, KeyOnTerminalIsNotEchoedAndSettingsComeBack) {
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::string key;
        int status;
    } rows[] = {
        {.name = "no_argument_letter", .args = {}, .key = "x", .status = 0},
        {.name = "one_argument_blank", .args = {"a"}, .key = " ", .status = 1},
        {.name = "two_arguments_return", .args = {"a", "b"}, .key = "\r", .status = 1},
        {.name = "two_arguments_letter", .args = {"\\x4G", "b"}, .key = "q", .status = 1},
    };
    for (const auto& r : rows) {
        // An echoed key would show in the captured output right after the
        // prompt; a terminal left without echo or line editing fails the
        // runner's comparison of the settings.
        e2e::check_row({
            .name = r.name,
            .files_before = bystander,
            .args = r.args,
            .terminal = true,
            .triggers = {e2e::at_key_wait(prompt, e2e::send_input(r.key))},
            .expected_stdout = help_screen_at_terminal,
            .expected_exit = e2e::exits_with(r.status),
        });
    }
}

TEST(HelpScreen, BreakAtKeyWaitRunsTheBreakSequenceAndDiesBySignal) {
    const struct {
        std::string name;
        int signal_number;
        std::vector<std::string> args;
    } rows[] = {
        {.name = "sigint_no_argument", .signal_number = SIGINT, .args = {}},
        {.name = "sigint_one_argument", .signal_number = SIGINT, .args = {"a"}},
        {.name = "sigint_two_arguments", .signal_number = SIGINT, .args = {"a", "b"}},
        {.name = "sigterm_no_argument", .signal_number = SIGTERM, .args = {}},
        {.name = "sigterm_one_argument", .signal_number = SIGTERM, .args = {"a"}},
        {.name = "sighup_no_argument", .signal_number = SIGHUP, .args = {}},
        {.name = "sighup_two_arguments", .signal_number = SIGHUP, .args = {"a", "b"}},
    };
    for (const auto& r : rows) {
        e2e::check_row({
            .name = r.name,
            .files_before = bystander,
            .args = r.args,
            .terminal = true,
            .triggers = {e2e::at_key_wait(prompt, e2e::send_signal(r.signal_number))},
            .expected_stdout = help_head + break_at_help,
            .expected_exit = e2e::dies_by(r.signal_number),
        });
    }
}

// On an 80-column console the long usage rows wrap once, and their tails
// begin in the column of the first word after "Example:" / "Example 1:".
TEST(HelpScreen, WrappedUsageTailsLineUpOnEightyColumns) {
    const struct {
        std::string head_word, tail;
    } rows[] = {
        {.head_word = "Delete", .tail = "MYDATA.TXT and YOURDATA.TXT"},
        {.head_word = "Replace", .tail = "3 spaces."},
    };
    e2e::run_result result;
    e2e::check_row({.name = "screen", .args = {}, .stdin_from = e2e::stdin_source::dev_null,
                    .expected_stdout = help_screen_without_key},
                   &result);
    const std::string& out = result.normalised_stdout;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tail);
        std::size_t tail_at = out.find(r.tail);
        ASSERT_NE(tail_at, std::string::npos);
        std::size_t line_start = out.rfind('\n', tail_at) + 1;
        std::size_t head_at = out.find(r.head_word, line_start);
        ASSERT_LT(head_at, tail_at);
        EXPECT_EQ((tail_at - line_start) % 80, head_at - line_start);
        EXPECT_GT(tail_at - line_start, 80u);
        EXPECT_LT(tail_at - line_start, 160u);
    }
}

// `--help` prints the whole screen at once, even on a terminal, and
// `--version` the version; both end with 0 and read nothing.
TEST(Options, HelpAndVersionAsTheOnlyArgument) {
    const struct {
        std::string name;
        std::string option;
        bool terminal;
        std::string output;
    } rows[] = {
        {.name = "help_pipe", .option = "--help", .terminal = false, .output = help_screen_without_key},
        {.name = "help_terminal", .option = "--help", .terminal = true, .output = help_screen_without_key},
        {.name = "version_pipe", .option = "--version", .terminal = false, .output = "tvx 2.0.0\n"},
        {.name = "version_terminal", .option = "--version", .terminal = true, .output = "tvx 2.0.0\n"},
    };
    for (const auto& r : rows) {
        e2e::check_row({
            .name = r.name,
            .files_before = bystander,
            .args = {r.option},
            .stdin_bytes = "x",
            .stdin_from = e2e::stdin_source::pipe_kept_open,
            .terminal = r.terminal,
            .expected_stdout = r.output,
            .expected_exit = e2e::exits_with(0),
        });
    }
}

// Anywhere else, or in another spelling, they are no help: leading, they
// are options the program does not know (a usage mistake, on standard
// error); after the first other argument, or after `--`, arguments like
// any other: a string, a filespec, or a short command line's help screen.
TEST(Options, AreArgumentsAmongOthers) {
    const std::string no_match = "\nNo matching file(s) found for file pattern < --HELP >.\n\n";
    const struct {
        std::string name;
        std::vector<e2e::entry> before;
        std::vector<std::string> args;
        std::string output;
        int status;
        std::vector<e2e::entry> after;
    } rows[] = {
        {.name = "help_and_another", .before = bystander, .args = {"--help", "x"},
         .output = "", .status = 1, .after = bystander},
        {.name = "version_and_another", .before = bystander, .args = {"a", "--version"},
         .output = help_screen_without_key, .status = 1, .after = bystander},
        {.name = "other_spellings", .before = bystander, .args = {"-h"},
         .output = help_screen_without_key, .status = 1, .after = bystander},
        {.name = "upper_case", .before = bystander, .args = {"--HELP"},
         .output = "", .status = 1, .after = bystander},
        {.name = "with_a_value", .before = bystander, .args = {"--version=1"},
         .output = "", .status = 1, .after = bystander},
        {.name = "as_the_target",
         .before = {{.name = "F", .bytes = "see --help"}},
         .args = {"--", "--help", "-h", "F"},
         .output = "\nProcessing file pattern < F >."
                   "\nReplacing << --help >> with << -h >> in << F >> 1 TIME"
                   "\n\n<< --help >> replaced with << -h >> in << 1 >> files\n     for file pattern < F >.\n",
         .status = 0,
         .after = {{.name = "F", .bytes = "see -h"}}},
        {.name = "as_a_filespec",
         .before = {{.name = "--help", .bytes = "a"}},
         .args = {"a", "b", "--help"},
         .output = "\nProcessing file pattern < --HELP >."
                   "\nReplacing << a >> with << b >> in << --help >> 1 TIME"
                   "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < --HELP >.\n",
         .status = 0,
         .after = {{.name = "--help", .bytes = "b"}}},
        {.name = "as_a_filespec_that_finds_nothing", .before = bystander, .args = {"a", "b", "--help"},
         .output = no_match, .status = 1, .after = bystander},
    };
    for (const auto& r : rows) {
        e2e::check_row({
            .name = r.name,
            .files_before = r.before,
            .args = r.args,
            .stdin_from = e2e::stdin_source::pipe_kept_open,
            .expected_stdout = r.output,
            .expected_exit = e2e::exits_with(r.status),
            .files_after = r.after,
        });
    }
}

}  // namespace
