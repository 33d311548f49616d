// The help screen of a command line with fewer than three arguments: its
// exact text, the key wait on a pipe, on /dev/null, on a closed input and on
// a terminal, and a user break while it waits for the key.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"

namespace {

using namespace std::string_literals;
namespace e2e = tvx::e2e;

// Everything up to the prompt, which ends without a line feed.
const std::string help_head = R"(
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

                        << PRESS ANY KEY FOR USAGE >>)";

// After the key: back to the start of the prompt line, 55 blanks over it,
// then the usage text, which ends with a line feed of its own, so that the
// shell prompt starts on a line of its own.
const std::string help_tail = "\r"s
                              "                                                       "  // 55 blanks
                              R"(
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

const std::string help_screen = help_head + help_tail;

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
};

const command_line short_command_lines[] = {
    {.name = "no_argument", .args = {}},
    {.name = "one_argument", .args = {"a"}},
    {.name = "two_arguments", .args = {"a", "b"}},
    {.name = "two_arguments_naming_the_file", .args = {"a", "A.TXT"}},
    // Nothing is decoded, so a bad escape is not reported.
    {.name = "bad_hex_in_both", .args = {"\\x4G", "\\xZZ"}},
    {.name = "bad_hex_at_end", .args = {"\\x", "\\x4"}},
    {.name = "empty_arguments", .args = {"", ""}},
};

struct key_source {
    std::string name;
    e2e::stdin_source from;
    std::string bytes;
};

const key_source key_sources[] = {
    {.name = "dev_null", .from = e2e::stdin_source::dev_null, .bytes = ""},
    {.name = "pipe_one_byte", .from = e2e::stdin_source::pipe, .bytes = "x"},
    {.name = "pipe_line_feed", .from = e2e::stdin_source::pipe, .bytes = "\n"},
    {.name = "pipe_nul_byte", .from = e2e::stdin_source::pipe, .bytes = "\0"s},
    {.name = "pipe_ff_byte", .from = e2e::stdin_source::pipe, .bytes = "\xff"},
    {.name = "pipe_several_bytes", .from = e2e::stdin_source::pipe, .bytes = "yes\n"},
    {.name = "pipe_at_end", .from = e2e::stdin_source::pipe, .bytes = ""},
    {.name = "closed", .from = e2e::stdin_source::closed, .bytes = ""},
};

TEST(HelpScreen, ShortCommandLinesShowItWhateverTheKey) {
    for (const command_line& line : short_command_lines) {
        for (const key_source& key : key_sources) {
            e2e::check_row({
                .name = line.name + "/" + key.name,
                .files_before = bystander,
                .args = line.args,
                .stdin_bytes = key.bytes,
                .stdin_from = key.from,
                .expected_stdout = help_screen,
                .expected_exit = e2e::exits_with(0),
            });
        }
    }
}

TEST(HelpScreen, KeyOnTerminalIsNotEchoedAndSettingsComeBack) {
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::string key;
    } rows[] = {
        {.name = "no_argument_letter", .args = {}, .key = "x"},
        {.name = "one_argument_blank", .args = {"a"}, .key = " "},
        {.name = "two_arguments_return", .args = {"a", "b"}, .key = "\r"},
        {.name = "two_arguments_letter", .args = {"\\x4G", "b"}, .key = "q"},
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
            .expected_stdout = help_screen,
            .expected_exit = e2e::exits_with(0),
        });
    }
}

TEST(HelpScreen, BreakAtKeyWaitRunsTheBreakSequenceAndDiesBySignal) {
    const struct {
        std::string name;
        int signal_number;
        bool terminal;
        std::vector<std::string> args;
    } rows[] = {
        {.name = "sigint_terminal_no_argument", .signal_number = SIGINT, .terminal = true, .args = {}},
        {.name = "sigint_terminal_two_arguments", .signal_number = SIGINT, .terminal = true, .args = {"a", "b"}},
        {.name = "sigint_pipe_one_argument", .signal_number = SIGINT, .terminal = false, .args = {"a"}},
        {.name = "sigterm_terminal", .signal_number = SIGTERM, .terminal = true, .args = {"a"}},
        {.name = "sigterm_pipe", .signal_number = SIGTERM, .terminal = false, .args = {}},
        {.name = "sighup_terminal", .signal_number = SIGHUP, .terminal = true, .args = {}},
        {.name = "sighup_pipe", .signal_number = SIGHUP, .terminal = false, .args = {"a", "b"}},
    };
    for (const auto& r : rows) {
        e2e::check_row({
            .name = r.name,
            .files_before = bystander,
            .args = r.args,
            // The pipe stays open: only the break can end the wait.
            .stdin_from = e2e::stdin_source::pipe_kept_open,
            .terminal = r.terminal,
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
                    .expected_stdout = help_screen},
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

}  // namespace
