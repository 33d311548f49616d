// The target and replacement as the program decodes them: a bad hex escape
// stops the run with its message before any file is looked at, an empty
// target is refused, and every valid escape reaches the file's bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"

namespace {

using namespace std::string_literals;
namespace e2e = tvx::e2e;

// The bad-hex message with the two characters after the x as typed (a
// zero byte for each one missing); it ends with a line feed.
std::string bad_hex_message(const std::string& two_characters) {
    // The s suffix makes the first part a std::string, so zero bytes inside two_characters are
    // joined by length and survive. The raw string opens with a line feed straight after its
    // parenthesis, which ends the message's first line, and it keeps \x5e and \x## as they stand.
    return "\n\nBAD HEX VALUE ENTERED -->  "s + two_characters +
           R"(

Syntax example: tvx '\x5e' A MYFILE.TXT

 This changes hex 5E to an ASCII 'A' in the file MYFILE.TXT.
 You may mix ASCII characters with hex values but be sure to
 use the \x## syntax where ## is the hex number.
)";
}

// This message goes to standard output too, and the rows below expect nothing else there: no line
// about a file pattern comes before or after it.
const std::string empty_target_message = "\n\nEMPTY TARGET STRING: there is nothing to search for.\n";

// Files that hold what a wrongly decoded target might find: none of them
// may change.
const std::vector<e2e::entry> decoy_files = {
    {.name = "x", .bytes = "4G g1 ZZ \\x4G \x04 \0 abc"s},
    {.name = "A.TXT", .bytes = "a b 4G"},
};

// Each row expects the message as the whole of standard output and exit status 1, so a line about
// a file pattern would already fail it. With two bad arguments the target is the one reported, and
// an empty target still lets a bad replacement be reported first.
TEST(Decoding, BadHexStopsBeforeAnyFile) {
    const struct {
        std::string name;
        // The arguments are escaped twice, once for C++ and once for the program. "\\\\\\x4G"
        // reaches the program as \\\x4G: the first two backslashes are an escaped backslash, and
        // the third starts the bad escape \x4G.
        std::vector<std::string> args;
        // Always two bytes. "4\0"s needs its suffix: the argument \x4 ends after one digit, so the
        // second byte shown is zero, and a plain literal would be cut to "4".
        std::string shown;
    } rows[] = {
        {.name = "letter_after_digit", .args = {"\\x4G", "b", "x"}, .shown = "4G"},
        {.name = "lower_case_letter_first", .args = {"\\xg1", "b", "x"}, .shown = "g1"},
        {.name = "capital_x", .args = {"\\X4g", "b", "x"}, .shown = "4g"},
        {.name = "blank_after_digit", .args = {"\\x4 ", "b", "x"}, .shown = "4 "},
        {.name = "one_digit_at_end", .args = {"\\x4", "b", "x"}, .shown = "4\0"s},
        {.name = "no_digit_at_end", .args = {"\\x", "b", "x"}, .shown = "\0\0"s},
        {.name = "after_text_at_end", .args = {"abc\\x", "b", "x"}, .shown = "\0\0"s},
        {.name = "after_good_escape", .args = {"\\x41\\x4", "b", "x"}, .shown = "4\0"s},
        {.name = "after_escaped_backslash", .args = {"\\\\\\x4G", "b", "x"}, .shown = "4G"},
        {.name = "in_replacement", .args = {"a", "\\xZZ", "x"}, .shown = "ZZ"},
        {.name = "in_replacement_at_end", .args = {"a", "b\\x0", "A.TXT"}, .shown = "0\0"s},
        {.name = "target_reported_when_both_bad", .args = {"\\x4G", "\\xZZ", "x"}, .shown = "4G"},
        {.name = "before_the_empty_target_test", .args = {"", "\\xZZ", "x"}, .shown = "ZZ"},
        {.name = "several_filespecs", .args = {"\\xq0", "b", "x", "*.TXT", "nothing.zz"}, .shown = "q0"},
    };
    // An ASSERT or a skip inside check_row leaves that function, not this loop, so the remaining
    // rows still run.
    for (const auto& r : rows) {
        // No files_after is given, so check_row compares the directory with files_before: the
        // decoys must keep their bytes, and no further file may appear.
        e2e::check_row({
            .name = r.name,
            .files_before = decoy_files,
            .args = r.args,
            .expected_stdout = bad_hex_message(r.shown),
            .expected_exit = e2e::exits_with(1),
        });
    }
}

// A pattern that matches nothing, a list of patterns and a lone * all give the same message and
// exit status 1. The target is therefore refused whatever the patterns would have found.
TEST(Decoding, EmptyTargetIsRefusedBeforeAnySearch) {
    const struct {
        std::string name;
        // "\x04" in the delete_mode row is one byte that C++ has already made, not the four
        // characters \x04 that the program would have to decode.
        std::vector<std::string> args;
    } rows[] = {
        {.name = "one_filespec", .args = {"", "b", "A.TXT"}},
        {.name = "empty_replacement_too", .args = {"", "", "A.TXT"}},
        {.name = "delete_mode", .args = {"", "\x04", "*"}},
        {.name = "filespec_matching_nothing", .args = {"", "b", "nothing.zz"}},
        {.name = "several_filespecs", .args = {"", "b", "x", "A.TXT", "*"}},
    };
    for (const auto& r : rows) {
        e2e::check_row({
            .name = r.name,
            .files_before = decoy_files,
            .args = r.args,
            .expected_stdout = empty_target_message,
            .expected_exit = e2e::exits_with(1),
        });
    }
}

// The file changes by the decoded bytes while the console repeats the arguments undecoded. In
// three_backslashes_then_hex the argument \\\x41 decodes to \A: in x\Ay\\x41 it matches once, at
// offset 1, and the later text \\x41 stays because it is not a hex escape's result.
TEST(Decoding, EscapesReachTheFileAndLinesShowThemAsTyped) {
    const struct {
        std::string name;
        // A hex escape takes exactly two digits: \x412 is the byte A followed by the character 2,
        // so A2A3 becomes 3A3 and not something matched by a longer number.
        std::vector<std::string> args;
        // These are compared by length, so zero bytes count; "abc\0abc"s is seven bytes. In
        // high_bytes the pair FF FE is found at offsets 0 and 2 of the six bytes, which leaves FE
        // FF behind two 80 bytes. The line for the file counts those 2 occurrences, the summary
        // counts 1 file.
        std::string before, after, stdout_text;
    } rows[] = {
        {.name = "escaped_backslash_keeps_hex_text",
         .args = {"\\\\x4G", "Z", "A.TXT"},
         .before = "a\\x4Gb",
         .after = "aZb",
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << \\\\x4G >> with << Z >> in << A.TXT >> 1 TIME"
                        "\n\n<< \\\\x4G >> replaced with << Z >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n"},
        {.name = "three_backslashes_then_hex",
         .args = {"\\\\\\x41", "-", "A.TXT"},
         .before = "x\\Ay\\\\x41",
         .after = "x-y\\\\x41",
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << \\\\\\x41 >> with << - >> in << A.TXT >> 1 TIME"
                        "\n\n<< \\\\\\x41 >> replaced with << - >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n"},
        {.name = "trailing_backslash_is_a_nul_byte",
         .args = {"abc\\", "-", "A.TXT"},
         .before = "abc\0abc"s,
         .after = "-abc",
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << abc\\ >> with << - >> in << A.TXT >> 1 TIME"
                        "\n\n<< abc\\ >> replaced with << - >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n"},
        {.name = "backslash_n_is_the_letter",
         .args = {"\\n", "N", "A.TXT"},
         .before = "nan\n",
         .after = "NaN\n",
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << \\n >> with << N >> in << A.TXT >> 2 TIMES"
                        "\n\n<< \\n >> replaced with << N >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n"},
        {.name = "hex_digits_either_case",
         .args = {"\\x4f\\X4b", "\\x6f\\x6B", "A.TXT"},
         .before = "OK! ok?",
         .after = "ok! ok?",
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << \\x4f\\X4b >> with << \\x6f\\x6B >> in << A.TXT >> 1 TIME"
                        "\n\n<< \\x4f\\X4b >> replaced with << \\x6f\\x6B >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n"},
        {.name = "hex_then_digit",
         .args = {"\\x412", "3", "A.TXT"},
         .before = "A2A3",
         .after = "3A3",
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << \\x412 >> with << 3 >> in << A.TXT >> 1 TIME"
                        "\n\n<< \\x412 >> replaced with << 3 >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n"},
        {.name = "other_escaped_letter",
         .args = {"\\q\\\"", "'", "A.TXT"},
         .before = "q\"q",
         .after = "'q",
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << \\q\\\" >> with << ' >> in << A.TXT >> 1 TIME"
                        "\n\n<< \\q\\\" >> replaced with << ' >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n"},
        {.name = "high_bytes",
         .args = {"\\xff\\xFE", "\\x80", "A.TXT"},
         .before = "\xff\xfe\xff\xfe\xfe\xff",
         .after = "\x80\x80\xfe\xff",
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << \\xff\\xFE >> with << \\x80 >> in << A.TXT >> 2 TIMES"
                        "\n\n<< \\xff\\xFE >> replaced with << \\x80 >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n"},
    };
    for (const auto& r : rows) {
        // files_after names A.TXT alone, and the whole listing is compared, so a work file or
        // backup left behind fails the row as surely as wrong bytes do.
        e2e::check_row({
            .name = r.name,
            .files_before = {{.name = "A.TXT", .bytes = r.before}},
            .args = r.args,
            .expected_stdout = r.stdout_text,
            .expected_exit = e2e::exits_with(0),
            .files_after = std::vector<e2e::entry>{{.name = "A.TXT", .bytes = r.after}},
        });
    }
}

}  // namespace
