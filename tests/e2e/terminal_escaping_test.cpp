// Names, filespecs and arguments in messages: on a terminal each byte
// below 0x20 and the byte 0x7F shows as \xHH, so that a file name cannot
// move the cursor, retitle the window or clear the screen, and so does each
// byte of a C1 or a bidirectional control and each byte outside valid
// UTF-8; to a pipe the bytes go out as they are. Every kind of line that shows one is here:
// the pattern lines, the announcement and the summaries, a stop's line and
// its notice, and the bad-hex message.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "shim_support.hpp"

namespace {

using namespace std::string_literals;
namespace e2e = tvx::e2e;
using listing = std::vector<e2e::entry>;

// One situation with the two outputs it must give. The tables name the fields by designators,
// which have to follow the order of declaration, so moving a field here breaks the rows that use
// it.
struct escaping_case {
    std::string name;
    listing before;
    std::vector<std::string> args;
    // Rows that leave this out pass an empty list; the read error row fills it with the shim's
    // variables.
    std::vector<std::string> env{};
    // What a terminal is sent, and what a pipe gets.
    std::string on_terminal, on_pipe;
    // Expected exit status, the same on a terminal and a pipe. It is 1 in the rows where a
    // filespec finds nothing, a file stops with an error or a hex value is bad, even if another
    // filespec of the same run changed a file.
    int status = 0;
    // Holds for both runs: escaping concerns the messages alone, so names and contents on disk
    // keep their raw bytes.
    listing after;
};

// Turns each case into two rows, first with a terminal and then without, which differ only in the
// suffix of the name, the terminal flag and the expected output. Escaping too little fails the
// terminal row; escaping where the output is a pipe fails the other.
void check_both_ways(const std::vector<escaping_case>& cases) {
    for (const escaping_case& c : cases) {
        for (bool terminal : {true, false}) {
            // Both runs are given c.before, so the pipe run expects to start from the original
            // files and not from what the terminal run left.
            e2e::check_row({
                .name = c.name + (terminal ? "/terminal" : "/pipe"),
                .files_before = c.before,
                .args = c.args,
                .terminal = terminal,
                .env = c.env,
                .expected_stdout = terminal ? c.on_terminal : c.on_pipe,
                .expected_exit = e2e::exits_with(c.status),
                .files_after = c.after,
            });
        }
    }
}

// In the expected strings a doubled backslash is the visible text of an escape and a single one
// makes the raw byte: "\\x1B" is four characters, "\x1b" is one. Filespecs are shown in upper case
// but file names and arguments in their own, so "*.txt" appears as *.TXT beside a name ending in
// .txt, and "no\rsuch" as NO\x0DSUCH. The hex digits of an escape are in upper case as well.
TEST(TerminalEscaping, NamesAndArgumentsInEveryLine) {
    // A replacement of the byte 04 alone deletes: "aa" loses both letters, counted as 2 TIMES.
    // With a z after it the byte is ordinary text. Naming A twice gives two pattern lines but one
    // replacing line, since the second pass finds no "a" left, and the total is 1 file. In "?\xFF"
    // the ? matches the two bytes C3 A9 as one character. The literal "\xC2\x9B" "2J.txt" is split
    // because a hex escape takes in every hex digit that follows, so the 2 would join the 9B.
    check_both_ways({
        {.name = "file_name_clearing_the_screen",
         .before = {{.name = "e\x1b[2J.txt", .bytes = "a"}},
         .args = {"a", "b", "*.txt"},
         .on_terminal = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << e\\x1B[2J.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
         .on_pipe = "\nProcessing file pattern < *.TXT >."
                    "\nReplacing << a >> with << b >> in << e\x1b[2J.txt >> 1 TIME"
                    "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
         .after = {{.name = "e\x1b[2J.txt", .bytes = "b"}}},
        {.name = "arguments_retitling_the_window",
         .before = {{.name = "F", .bytes = "x\ty"}},
         .args = {"\t", "\x1b]0;owned\x07", "F"},
         .on_terminal = "\nProcessing file pattern < F >."
                        "\nReplacing << \\x09 >> with << \\x1B]0;owned\\x07 >> in << F >> 1 TIME"
                        "\n\n<< \\x09 >> replaced with << \\x1B]0;owned\\x07 >> in << 1 >> files"
                        "\n     for file pattern < F >.\n",
         .on_pipe = "\nProcessing file pattern < F >."
                    "\nReplacing << \t >> with << \x1b]0;owned\x07 >> in << F >> 1 TIME"
                    "\n\n<< \t >> replaced with << \x1b]0;owned\x07 >> in << 1 >> files"
                    "\n     for file pattern < F >.\n",
         .after = {{.name = "F", .bytes = "x\x1b]0;owned\x07y"}}},
        {.name = "filespecs_several_and_delete_mode",
         .before = {{.name = "d\x7f/x\x01", .bytes = "aa"}},
         .args = {"a", "\x04", "d\x7f/*", "no\rsuch"},
         .on_terminal = "\nProcessing file pattern < D\\x7F/* >."
                        "\nDeleting << a >> in << d\\x7F/x\\x01 >> 2 TIMES"
                        "\n\n<< a >> deleted in << 1 >> files\n     for file pattern < D\\x7F/* >.\n"
                        "\nNo matching file(s) found for file pattern < NO\\x0DSUCH >.\n\n",
         .on_pipe = "\nProcessing file pattern < D\x7f/* >."
                    "\nDeleting << a >> in << d\x7f/x\x01 >> 2 TIMES"
                    "\n\n<< a >> deleted in << 1 >> files\n     for file pattern < D\x7f/* >.\n"
                    "\nNo matching file(s) found for file pattern < NO\rSUCH >.\n\n",
         .status = 1,
         .after = {{.name = "d\x7f/x\x01", .bytes = ""}}},
        {.name = "total_line_of_several_filespecs",
         .before = {{.name = "A", .bytes = "a"}},
         .args = {"a", "\x04z", "A", "A"},
         .on_terminal = "\nProcessing file pattern < A >.\nReplacing << a >> with << \\x04z >> in << A >> 1 TIME"
                        "\nProcessing file pattern < A >."
                        "\n\n<< a >> replaced with << \\x04z >> in << 1 >> files.\n",
         .on_pipe = "\nProcessing file pattern < A >.\nReplacing << a >> with << \x04z >> in << A >> 1 TIME"
                    "\nProcessing file pattern < A >."
                    "\n\n<< a >> replaced with << \x04z >> in << 1 >> files.\n",
         .after = {{.name = "A", .bytes = "\x04z"}}},
        // Valid UTF-8 goes out as it is; a byte outside any valid sequence
        // is escaped like a control byte.
        {.name = "utf8_stays_invalid_bytes_do_not",
         .before = {{.name = "\xC3\xA9\xFF", .bytes = "a"}},
         .args = {"a", "\xE2\x82\xAC", "?\xFF"},
         .on_terminal = "\nProcessing file pattern < ?\\xFF >."
                        "\nReplacing << a >> with << \xE2\x82\xAC >> in << \xC3\xA9\\xFF >> 1 TIME"
                        "\n\n<< a >> replaced with << \xE2\x82\xAC >> in << 1 >> files\n     for file pattern < ?\\xFF >.\n",
         .on_pipe = "\nProcessing file pattern < ?\xFF >."
                    "\nReplacing << a >> with << \xE2\x82\xAC >> in << \xC3\xA9\xFF >> 1 TIME"
                    "\n\n<< a >> replaced with << \xE2\x82\xAC >> in << 1 >> files\n     for file pattern < ?\xFF >.\n",
         .after = {{.name = "\xC3\xA9\xFF", .bytes = "\xE2\x82\xAC"}}},
        // U+009B is a CSI of one character: U+009B "2J" clears many a
        // screen. U+202E shows what follows it reversed: the second name
        // would show as "rexe.txt".
        {.name = "c1_and_bidirectional_controls_in_names",
         .before = {{.name = "e\xC2\x9B" "2J.txt", .bytes = "a"}, {.name = "r\xE2\x80\xAE" "txt.exe", .bytes = "a"}},
         .args = {"a", "b", "*"},
         .on_terminal = "\nProcessing file pattern < * >."
                        "\nReplacing << a >> with << b >> in << e\\xC2\\x9B2J.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << r\\xE2\\x80\\xAEtxt.exe >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < * >.\n",
         .on_pipe = "\nProcessing file pattern < * >."
                    "\nReplacing << a >> with << b >> in << e\xC2\x9B" "2J.txt >> 1 TIME"
                    "\nReplacing << a >> with << b >> in << r\xE2\x80\xAE" "txt.exe >> 1 TIME"
                    "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < * >.\n",
         .after = {{.name = "e\xC2\x9B" "2J.txt", .bytes = "b"}, {.name = "r\xE2\x80\xAE" "txt.exe", .bytes = "b"}}},
        {.name = "c1_bidirectional_and_invalid_bytes_in_arguments",
         .before = {{.name = "F", .bytes = "x\xFFy\xE2\x81\xA6"}},
         .args = {"\xFF", "\xC2\x9B", "F"},
         .on_terminal = "\nProcessing file pattern < F >."
                        "\nReplacing << \\xFF >> with << \\xC2\\x9B >> in << F >> 1 TIME"
                        "\n\n<< \\xFF >> replaced with << \\xC2\\x9B >> in << 1 >> files"
                        "\n     for file pattern < F >.\n",
         .on_pipe = "\nProcessing file pattern < F >."
                    "\nReplacing << \xFF >> with << \xC2\x9B >> in << F >> 1 TIME"
                    "\n\n<< \xFF >> replaced with << \xC2\x9B >> in << 1 >> files"
                    "\n     for file pattern < F >.\n",
         .after = {{.name = "F", .bytes = "x\xC2\x9By\xE2\x81\xA6"}}},
        {.name = "isolate_in_a_filespec_that_finds_nothing",
         .before = {},
         .args = {"a", "b", "\xE2\x81\xA6x"},
         .on_terminal = "\nNo matching file(s) found for file pattern < \\xE2\\x81\\xA6X >.\n\n",
         .on_pipe = "\nNo matching file(s) found for file pattern < \xE2\x81\xA6X >.\n\n",
         .status = 1,
         .after = {}},
    });
}

// Each row stops at the one file it matches, so the summary counts 0 files, the status is 1 and
// the file keeps its "a". The error line and the notice show the file name in its own case, while
// the pattern lines around them show the filespec in upper case.
TEST(TerminalEscaping, StopLinesAndNotices) {
    // The first row needs a user whom mode 0444 keeps from writing; root passes that check and
    // would get no such error. In the second the rule read:1:EIO:*.txt makes the first read of a
    // matching file fail, which an ordinary file does not do on demand. Only that row expects the
    // FILE notice after the error.
    check_both_ways({
        {.name = "read_only_file",
         .before = {{.name = "r\x02.txt", .bytes = "a", .mode = 0444}},
         .args = {"a", "\x1b", "r\x02.txt"},
         .on_terminal = "\nProcessing file pattern < R\\x02.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for r\\x02.txt.\n\n"
                        "\n\n<< a >> replaced with << \\x1B >> in << 0 >> files\n     for file pattern < R\\x02.TXT >.\n",
         .on_pipe = "\nProcessing file pattern < R\x02.TXT >."
                    "\n\nERROR: << Permission denied >> while getting file handle for r\x02.txt.\n\n"
                    "\n\n<< a >> replaced with << \x1b >> in << 0 >> files\n     for file pattern < R\x02.TXT >.\n",
         .status = 1,
         .after = {{.name = "r\x02.txt", .bytes = "a", .mode = 0444}}},
        {.name = "read_error_and_the_unchanged_notice",
         .before = {{.name = "f\x03.txt", .bytes = "a"}},
         .args = {"a", "b", "*.txt"},
         .env = e2e::shim_env("read:1:EIO:*.txt"),
         .on_terminal = "\nProcessing file pattern < *.TXT >."
                        "\n\nERROR: << Input/output error >> while reading file f\\x03.txt.\n"
                        "\nFILE: f\\x03.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < *.TXT >.\n",
         .on_pipe = "\nProcessing file pattern < *.TXT >."
                    "\n\nERROR: << Input/output error >> while reading file f\x03.txt.\n"
                    "\nFILE: f\x03.txt was in process but un-modified.\n\n"
                    "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < *.TXT >.\n",
         .status = 1,
         .after = {{.name = "f\x03.txt", .bytes = "a"}}},
    });
}

// The two characters after the x, a missing one (the byte 0) included.
TEST(TerminalEscaping, BadHexCharacters) {
    // The help text that ends each of these messages, whatever the bad value was. Its own
    // backslashes, as in \x5e, are plain printable characters and look the same on a terminal and
    // a pipe.
    const std::string rest =
        "\n\nSyntax example: tvx '\\x5e' A MYFILE.TXT\n\n"
        " This changes hex 5E to an ASCII 'A' in the file MYFILE.TXT.\n"
        " You may mix ASCII characters with hex values but be sure to\n"
        " use the \\x## syntax where ## is the hex number.\n";
    // Has to be a std::string and not a literal: head + "g1" + rest joins strings, whereas two
    // literals cannot be added.
    const std::string head = "\n\nBAD HEX VALUE ENTERED -->  ";
    // Serves as the files before and after: a bad hex value ends the run with no pattern line, and
    // the file keeps its "a".
    const listing untouched = {{.name = "x", .bytes = "a"}};
    // For "\\x4" the message shows the 4 and a zero byte, so a terminal gets 4\x00 as text and a
    // pipe gets the byte itself. The s suffix keeps that zero: without it the literal "4\0" would
    // be taken as a C string and end after the 4. The row both_missing has the bad value in the
    // replacement, the others in the search text, so both arguments are covered. In "g1" the g is
    // no hex digit, but both characters are printable and the two outputs agree.
    check_both_ways({
        {.name = "one_missing", .before = untouched, .args = {"\\x4", "b", "x"},
         .on_terminal = head + "4\\x00" + rest, .on_pipe = head + "4\0"s + rest, .status = 1, .after = untouched},
        {.name = "both_missing", .before = untouched, .args = {"a", "\\x", "x"},
         .on_terminal = head + "\\x00\\x00" + rest, .on_pipe = head + "\0\0"s + rest, .status = 1,
         .after = untouched},
        {.name = "control_characters", .before = untouched, .args = {"\\x\x01\x1b", "b", "x"},
         .on_terminal = head + "\\x01\\x1B" + rest, .on_pipe = head + "\x01\x1b" + rest, .status = 1,
         .after = untouched},
        {.name = "plain_characters", .before = untouched, .args = {"\\xg1", "b", "x"},
         .on_terminal = head + "g1" + rest, .on_pipe = head + "g1" + rest, .status = 1, .after = untouched},
        // Each character is one byte there: from 0x80 up, alone, no UTF-8.
        {.name = "bytes_outside_ascii", .before = untouched, .args = {"\\x\xC3\xA9", "b", "x"},
         .on_terminal = head + "\\xC3\\xA9" + rest, .on_pipe = head + "\xC3\xA9" + rest, .status = 1,
         .after = untouched},
    });
}

}  // namespace
