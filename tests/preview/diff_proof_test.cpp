// The proof of the preview, case by case: for each row, the bytes the real
// run gives (the engine's own pass) are checked against an independent
// reference replacement; then `git apply` of the preview to a copy of the
// old file must give exactly those bytes, and GNU `diff -u` of the old and
// new files must write exactly the preview, labels, hunks and all. A
// binary row must give the one "Binary files" line, a row without a change
// nothing at all.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/diff_writer.hpp"
#include "preview_support.hpp"
#include "run_tool.hpp"
#include "support/temp_dir.hpp"

namespace tvx::preview {
namespace {

using namespace std::string_literals;
using test::temp_dir;

enum class expect { hunks, binary, nothing };

struct proof_case {
    std::string name{};
    std::string old_bytes{};
    std::string target, replacement{};
    bool delete_mode = false;
    expect what = expect::hunks;
    std::string file_name = "file.txt";
    // Leftmost-first finds occurrences that the engine of today misses (a
    // failed partial match hides them): the row proves the preview against
    // the engine's own bytes, whichever rule it follows.
    bool rules_differ = false;
    // GNU diff looks only at the first 4 KiB for a zero byte: where the
    // zero byte lies further in, it writes hunks, so the row is checked
    // against the Binary line alone.
    bool zero_byte_past_4k = false;
    // Where GNU diff's choice among equally short diffs rests on the whole
    // of both files, the preview's rests on what lies near each change:
    // both apply to the same bytes, and the row expects this preview
    // instead of GNU's. GNU lines up a line that the replacement made with
    // an equal line elsewhere (the longest common run of lines), where the
    // preview keeps the lines of an occurrence together; and it lets the
    // last change of a file move down at most three lines into the
    // unchanged lines that end both files, where the preview moves every
    // change as far down as equal lines let it.
    std::string preview_unlike_gnu{};
};

// "line 1\n" ... "line n\n".
std::string numbered_lines(int first, int last, std::string_view word = "line") {
    std::string out;
    for (int i = first; i <= last; ++i) out += std::string(word) + " " + std::to_string(i) + "\n";
    return out;
}

// Unchanged lines, n of them.
std::string filler(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "same " + std::to_string(i) + "\n";
    return out;
}

std::vector<proof_case> cases() {
    const std::string long_a(100'000, 'a');
    const std::string long_b(150'000, 'b');
    std::vector<proof_case> rows = {
        // Text.
        {.name = "three_hunks", .old_bytes = numbered_lines(1, 30), .target = "7", .replacement = "seven"},
        {.name = "two_in_one_line", .old_bytes = "one two one\nthree\none\n", .target = "one", .replacement = "1"},
        {.name = "longer_and_shorter", .old_bytes = filler(5) + "color colour\n" + filler(5),
         .target = "colour", .replacement = "color and then some"},
        {.name = "every_line", .old_bytes = numbered_lines(1, 20), .target = "line", .replacement = "row"},
        // Windows line ends.
        {.name = "crlf_to_lf", .old_bytes = "id,name\r\n1,foo\r\n2,bar\r\n", .target = "\r\n", .replacement = "\n"},
        {.name = "lf_to_crlf", .old_bytes = "a\nb\n\nc\n", .target = "\n", .replacement = "\r\n"},
        {.name = "crlf_word", .old_bytes = "one\r\ntwo\r\nthree\r\n" + filler(8) + "two\r\n",
         .target = "two", .replacement = "2"},
        // No line feed at the end.
        {.name = "no_final_lf_last_line_changed", .old_bytes = "a\nb\nc", .target = "c", .replacement = "C"},
        {.name = "no_final_lf_in_context", .old_bytes = "a\nX\nb\nlast", .target = "X", .replacement = "Y"},
        {.name = "no_final_lf_out_of_context", .old_bytes = "X\n" + filler(10) + "last",
         .target = "X", .replacement = "Y"},
        {.name = "final_lf_added", .old_bytes = "a\nb\nend", .target = "end", .replacement = "end\n"},
        {.name = "final_lf_removed", .old_bytes = "a\nb\nend\n", .target = "end\n", .replacement = "end"},
        {.name = "only_line_no_lf", .old_bytes = "abc", .target = "b", .replacement = "B"},
        // The first and the last byte.
        {.name = "first_and_last_byte", .old_bytes = "Xa\nb\nc\nd\ne\nf\ng\nh\ni\nj\nX",
         .target = "X", .replacement = "YY"},
        {.name = "first_byte", .old_bytes = "Xa\nb\n", .target = "X", .replacement = ""},
        {.name = "last_byte_line_feed", .old_bytes = "a\nb\n", .target = "b\n", .replacement = "B\n"},
        // Hunks that merge and hunks that do not: six unchanged lines
        // between two changes are one hunk, seven are two.
        {.name = "six_lines_apart_merge", .old_bytes = "X\n" + filler(6) + "X\n" + filler(5),
         .target = "X", .replacement = "Y"},
        {.name = "seven_lines_apart_split", .old_bytes = "X\n" + filler(7) + "X\n" + filler(5),
         .target = "X", .replacement = "Y"},
        {.name = "six_apart_deep_in_file", .old_bytes = filler(20) + "X\n" + filler(6) + "X\n" + filler(20),
         .target = "X", .replacement = "Y"},
        {.name = "seven_apart_deep_in_file", .old_bytes = filler(20) + "X\n" + filler(7) + "X\n" + filler(20),
         .target = "X", .replacement = "Y"},
        {.name = "context_at_file_start", .old_bytes = "a\nX\n" + filler(10), .target = "X", .replacement = "Y"},
        // Lines longer than every buffer of the preview.
        {.name = "long_line_one_occurrence", .old_bytes = long_a + "X" + long_a + "\nnext\n",
         .target = "X", .replacement = "Y"},
        {.name = "long_line_start_middle_end", .old_bytes = "X" + long_a + "X" + long_b + "X\n" + filler(3),
         .target = "X", .replacement = "ZZ"},
        {.name = "long_context_lines", .old_bytes = long_a + "\nX\n" + long_b + "\n" + filler(9) + long_a + "\n",
         .target = "X", .replacement = "Y"},
        {.name = "long_unchanged_between_hunks", .old_bytes = "X\n" + filler(4) + long_b + "\n" + filler(4) + "X\n",
         .target = "X", .replacement = "Y"},
        {.name = "long_line_no_final_lf", .old_bytes = "a\n" + long_b + "X" + long_a, .target = "X",
         .replacement = "Y"},
        // Deleting.
        {.name = "delete", .old_bytes = "DRAFT: Plan\nNotes\nDRAFT: More\n", .target = "DRAFT: ",
         .delete_mode = true},
        {.name = "delete_whole_lines", .old_bytes = "keep\ntmp\nkeep\ntmp\n" + filler(9) + "tmp\n",
         .target = "tmp\n", .delete_mode = true},
        {.name = "delete_everything", .old_bytes = "abc", .target = "abc", .delete_mode = true},
        {.name = "delete_everything_with_lf", .old_bytes = "abc\n", .target = "abc\n", .delete_mode = true},
        {.name = "empty_replacement", .old_bytes = "a-b-c\n", .target = "-", .replacement = ""},
        // Line feeds added and removed.
        {.name = "blank_to_line_feed", .old_bytes = "one two three\nfour\n", .target = " ", .replacement = "\n"},
        {.name = "word_to_lines", .old_bytes = "a\nX\nb\n", .target = "X", .replacement = "one\ntwo\n"},
        {.name = "line_feed_to_blank", .old_bytes = "one\ntwo\nthree\n", .target = "\n", .replacement = " "},
        {.name = "line_feeds_deleted", .old_bytes = "one\ntwo\nthree\n", .target = "\n", .delete_mode = true},
        {.name = "blank_lines_squeezed", .old_bytes = "a\n\nb\n\nc\n" + filler(9) + "d\n\ne\n",
         .target = "\n\n", .replacement = "\n"},
        {.name = "double_spacing", .old_bytes = "a\nb\nc\n", .target = "\n", .replacement = "\n\n"},
        {.name = "line_after_foo", .old_bytes = "x\nfoo\ny\n", .target = "\nfoo\n", .replacement = "\nfoo\nbar\n"},
        // A line added or removed where equal lines let it stand in more
        // than one place: as far down as they let it.
        {.name = "line_feed_after_semicolon", .old_bytes = "int a;\nint b;\n" + filler(3) + "return 0;\n",
         .target = ";", .replacement = ";\n"},
        {.name = "line_after_word_at_line_end", .old_bytes = "x foo\ny\nfoo\n", .target = "foo",
         .replacement = "foo\nbar"},
        {.name = "join_line_with_blank_line", .old_bytes = "{\n\nx\n}\n{\ny\n", .target = "{\n", .replacement = "{"},
        {.name = "double_spacing_blank_runs", .old_bytes = "a\n\n\nb\n\n\n\nc\n", .target = "\n",
         .replacement = "\n\n"},
        {.name = "blank_runs_squeezed", .old_bytes = "a\n\n\n\n\nb\n\n\nc\n\n", .target = "\n\n",
         .replacement = "\n"},
        {.name = "double_spacing_long_blank_run", .old_bytes = "a\n" + std::string(100'000, '\n') + "b\n",
         .target = "\n", .replacement = "\n\n"},
        {.name = "long_way_down", .old_bytes = filler(5) + "x\n" + std::string(100'000, '\n') + "y\n" + filler(5),
         .target = "x", .replacement = "x\n"},
        {.name = "line_feed_target_long_way_down",
         .old_bytes = filler(20) + "b\n" + std::string(5000, '\n') + "c\n" + filler(20) + "b\n" +
                      std::string(10, '\n') + "c\n",
         .target = "b\n", .replacement = "b\n\n",
         .preview_unlike_gnu = "--- a/file.txt\n+++ b/file.txt\n@@ -5019,6 +5019,7 @@\n \n \n \n+\n c\n same 0\n"
                               " same 1\n@@ -5051,4 +5052,5 @@\n \n \n \n+\n c\n"},
        {.name = "way_down_from_a_change", .old_bytes = "p;\nq;\n" + std::string(20, '\n') + "r\n" + filler(4),
         .target = ";", .replacement = ";\n",
         .preview_unlike_gnu = "--- a/file.txt\n+++ b/file.txt\n@@ -1,4 +1,5 @@\n p;\n+\n q;\n \n \n"
                               "@@ -20,6 +21,7 @@\n \n \n \n+\n r\n same 0\n same 1\n"},
        {.name = "created_line_matches_another", .old_bytes = "} bar baz\n}\n", .target = "}",
         .replacement = "}\n",
         .preview_unlike_gnu = "--- a/file.txt\n+++ b/file.txt\n@@ -1,2 +1,4 @@\n-} bar baz\n+}\n+ bar baz\n }\n+\n"},
        // An occurrence across a line feed.
        {.name = "across_line_feed", .old_bytes = "the end\nbegin again\n", .target = "end\nbegin",
         .replacement = "end begin"},
        {.name = "across_line_feeds", .old_bytes = filler(4) + "a\nb\nc\n" + filler(4), .target = "a\nb\nc",
         .replacement = "abc"},
        {.name = "line_feed_before_word", .old_bytes = "x\nfoo\ny\nfoo\n", .target = "\nfoo", .replacement = "\nbar"},
        // A target with line feeds whose hunks lie far apart: the pass of
        // the second begins after the last occurrence before it.
        {.name = "line_feed_target_far_apart", .old_bytes = "a\nX\n" + filler(3000) + "b\nX\n" + filler(5),
         .target = "\nX", .replacement = "\nY"},
        {.name = "line_feed_target_reaches_back",
         .old_bytes = "X\n" + filler(2) + "k\n\n\n\n\nX\n" + filler(4) + "k\n\n\n\n\nX\n" + filler(5),
         .target = "\n\n\n\n\nX", .replacement = "\n\n\n\n\nY"},
        {.name = "line_feeds_after_target", .old_bytes = "X\n\n\n\n\n\n\n\n\nX\n\n\n\n\n\n\n\n\nend\n",
         .target = "X\n\n\n\n\n\n\n\n", .replacement = "Y\n\n\n\n\n\n\n\n"},
        // Names as the run shows them.
        {.name = "name_in_directory", .old_bytes = "a X\n", .target = "X", .replacement = "Y",
         .file_name = "sub/dir/notes.txt"},
        {.name = "name_with_blank", .old_bytes = "a X\n", .target = "X", .replacement = "Y",
         .file_name = "my notes.txt"},
        // The matching rule.
        {.name = "partial_match_hides_one", .old_bytes = "aab\naaab\n", .target = "aab", .replacement = "X",
         .rules_differ = true},
        // Binary.
        {.name = "binary_old_zero_byte", .old_bytes = "a\0b\nX\n"s, .target = "X", .replacement = "Y",
         .what = expect::binary},
        {.name = "binary_new_zero_byte", .old_bytes = "a\nX\n", .target = "X", .replacement = "\0"s,
         .what = expect::binary},
        {.name = "binary_zero_at_7999", .old_bytes = std::string(7999, 'a') + "\0"s + "\nX\n", .target = "X",
         .replacement = "Y", .what = expect::binary, .zero_byte_past_4k = true},
        {.name = "text_zero_at_8000", .old_bytes = std::string(8000, 'a') + "\0"s + "\nX\n", .target = "X",
         .replacement = "Y"},
        {.name = "binary_zero_moves_in", .old_bytes = std::string(9000, 'b') + "\0"s + "\n", .target = "bb",
         .delete_mode = true, .what = expect::binary, .zero_byte_past_4k = true},
        {.name = "binary_without_occurrence", .old_bytes = "a\0b\n"s, .target = "X", .replacement = "Y",
         .what = expect::nothing},
        {.name = "binary_same_replacement", .old_bytes = "a\0X\n"s, .target = "X", .replacement = "X",
         .what = expect::nothing},
        // Nothing to show.
        {.name = "no_occurrence", .old_bytes = "abc\n", .target = "X", .replacement = "Y", .what = expect::nothing},
        {.name = "same_replacement", .old_bytes = "aXb\nX\n", .target = "X", .replacement = "X",
         .what = expect::nothing},
        {.name = "empty_file", .old_bytes = "", .target = "X", .replacement = "Y", .what = expect::nothing},
    };
    return rows;
}

std::string label_line(std::string_view name) { return "Binary files a/" + std::string(name) + " and b/" + std::string(name) + " differ\n"; }

void write_at(const temp_dir& dir, const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir / path).parent_path());
    temp_dir::write_file_at(dir / path, bytes);
}

TEST(DiffProof, Cases) {
    for (const proof_case& c : cases()) {
        SCOPED_TRACE(c.name);
        const engine::replacement_rule rule{c.target, c.replacement, c.delete_mode};
        const std::string new_bytes = test::engine_result(c.old_bytes, rule);
        if (!c.rules_differ) {
            EXPECT_EQ(new_bytes, test::leftmost_first(c.old_bytes, c.target, c.delete_mode ? "" : c.replacement));
        }
        const test::preview_run run = test::preview_of(c.old_bytes, rule, c.file_name);

        temp_dir dir;
        write_at(dir, "old/" + c.file_name, c.old_bytes);
        write_at(dir, "new/" + c.file_name, new_bytes);
        write_at(dir, "apply/" + c.file_name, c.old_bytes);
        const test::tool_result gnu =
            test::run_tool({"diff", "-u", c.what == expect::binary ? "--binary" : "-a", "--label",
                            "a/" + c.file_name, "--label", "b/" + c.file_name, "old/" + c.file_name,
                            "new/" + c.file_name},
                           dir.path());

        switch (c.what) {
        case expect::nothing:
            EXPECT_EQ(run.result, (diff_result{diff_outcome::unchanged}));
            EXPECT_EQ(run.diff, "");
            EXPECT_EQ(gnu.status, 0);
            break;
        case expect::binary:
            EXPECT_EQ(run.result, (diff_result{diff_outcome::binary}));
            EXPECT_EQ(run.diff, label_line(c.file_name));
            if (!c.zero_byte_past_4k) {
                EXPECT_EQ(run.diff, gnu.output);
            }
            break;
        case expect::hunks: {
            EXPECT_EQ(run.result, (diff_result{diff_outcome::changed}));
            EXPECT_EQ(gnu.status, 1);
            EXPECT_EQ(run.diff, c.preview_unlike_gnu.empty() ? gnu.output : c.preview_unlike_gnu);
            temp_dir::write_file_at(dir / "preview.diff", run.diff);
            const test::tool_result applied =
                test::run_tool({"git", "apply", "--whitespace=nowarn", "../preview.diff"}, dir / "apply");
            EXPECT_EQ(applied.status, 0);
            EXPECT_EQ(dir.read_file("apply/" + c.file_name), new_bytes);
            break;
        }
        }
    }
}

}  // namespace
}  // namespace tvx::preview
