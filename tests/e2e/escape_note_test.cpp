// The notes for `\n`, `\t`, `\r` and `\0`, which give the letter here
// while other tools read them as control characters: one line each on
// standard error, once per letter in the order of first use, before
// anything else; standard output, the files and the status are those of
// the same run without them. Off a terminal, on one, and with only one of
// the two outputs on one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"

namespace {

namespace e2e = tvx::e2e;
using listing = std::vector<e2e::entry>;

struct note_case {
    std::string name;
    listing before;
    std::vector<std::string> args;
    std::string notes, output;
    int status = 0;
    listing after;
};

// Standard output on a pipe or a terminal, standard error on a pipe or a
// terminal: where both are the same terminal, the screen shows the notes
// first.
void check_every_way(const note_case& c) {
    const struct {
        const char* name;
        bool terminal;
        e2e::stderr_target errors;
    } ways[] = {
        {"pipes", false, e2e::stderr_target::pipe},
        {"one_terminal", true, e2e::stderr_target::terminal},
        {"errors_on_a_terminal", false, e2e::stderr_target::terminal},
        {"output_on_a_terminal", true, e2e::stderr_target::pipe},
    };
    for (const auto& way : ways) {
        const bool one_screen = way.terminal && way.errors == e2e::stderr_target::terminal;
        e2e::run_result result;
        e2e::check_row(
            {
                .name = c.name + "/" + way.name,
                .files_before = c.before,
                .args = c.args,
                .terminal = way.terminal,
                .stderr_to = way.errors,
                .expected_stdout = one_screen ? c.notes + c.output : c.output,
                .expected_exit = e2e::exits_with(c.status),
                .files_after = c.after,
            },
            &result);
        if (testing::Test::IsSkipped()) return;
        EXPECT_EQ(result.raw_stderr, one_screen ? "" : c.notes) << c.name << "/" << way.name;
    }
}

const std::string line_feed_note = "tvx: note: \\n is the letter n here; a line feed is \\x0A\n";
const std::string tab_note = "tvx: note: \\t is the letter t here; a tab is \\x09\n";
const std::string carriage_return_note = "tvx: note: \\r is the letter r here; a carriage return is \\x0D\n";
const std::string zero_byte_note = "tvx: note: \\0 is the letter 0 here; a zero byte is \\x00\n";

TEST(EscapeNotes, OnStandardErrorBeforeAnythingElse) {
    const note_case cases[] = {
        {.name = "line_feed_is_the_letter",
         .before = {{.name = "A.TXT", .bytes = "line\n"}},
         .args = {"\\n", "N", "A.TXT"},
         .notes = line_feed_note,
         .output = "\nProcessing file pattern < A.TXT >.\nReplacing << \\n >> with << N >> in << A.TXT >> 1 TIME"
                   "\n\n<< \\n >> replaced with << N >> in << 1 >> files\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "liNe\n"}}},
        {.name = "all_four_once_each_in_order",
         .before = {{.name = "F", .bytes = "xtry"}},
         .args = {"\\t\\r", "\\0\\n\\t\\r", "F"},
         .notes = tab_note + carriage_return_note + zero_byte_note + line_feed_note,
         .output = "\nProcessing file pattern < F >.\nReplacing << \\t\\r >> with << \\0\\n\\t\\r >> in << F >> 1 TIME"
                   "\n\n<< \\t\\r >> replaced with << \\0\\n\\t\\r >> in << 1 >> files\n     for file pattern < F >.\n",
         .after = {{.name = "F", .bytes = "x0ntry"}}},
        // An escaped backslash before the letter, and the hex escape of a
        // line feed: no note.
        {.name = "no_note",
         .before = {{.name = "F", .bytes = "a\\nb"}},
         .args = {"\\\\n", "\\x0a", "F"},
         .notes = "",
         .output = "\nProcessing file pattern < F >.\nReplacing << \\\\n >> with << \\x0a >> in << F >> 1 TIME"
                   "\n\n<< \\\\n >> replaced with << \\x0a >> in << 1 >> files\n     for file pattern < F >.\n",
         .after = {{.name = "F", .bytes = "a\nb"}}},
        // The note comes before the bad-hex message that ends the run.
        {.name = "before_the_bad_hex_message",
         .before = {{.name = "F", .bytes = "n"}},
         .args = {"\\n\\x4G", "b", "F"},
         .notes = line_feed_note,
         .output = "\n\nBAD HEX VALUE ENTERED -->  4G\n\nSyntax example: tvx '\\x5e' A MYFILE.TXT\n\n"
                   " This changes hex 5E to an ASCII 'A' in the file MYFILE.TXT.\n"
                   " You may mix ASCII characters with hex values but be sure to\n"
                   " use the \\x## syntax where ## is the hex number.\n",
         .status = 1,
         .after = {{.name = "F", .bytes = "n"}}},
    };
    for (const note_case& c : cases) {
        check_every_way(c);
        if (testing::Test::IsSkipped() || testing::Test::HasFailure()) return;
    }
}

}  // namespace
