// How the diff shows: on a terminal with git's colours around the labels,
// the hunk headers and the changed lines, and every control byte of a
// line or a name but the tab as \xHH; to a pipe or a file with the bytes as
// they are. Labels of a relative name carry a/ and b/, an absolute one
// stands alone.
#include "preview/diff_printer.hpp"

#include <string>

#include <gtest/gtest.h>

#include "preview_support.hpp"

namespace tvx::preview {
namespace {

using namespace std::string_literals;
using test::preview_of;

// Runs a table of small replacements through the preview and compares the whole diff text, byte
// for byte. Each row gives the old bytes, the replacement, the file name and the style; the one
// test loops over the rows, gets each diff from preview_of and checks it against the row's text.
// Rows share no state, so their order does not matter.
struct style_case {
    // The rows name these members in declaration order, as designated initializers require. Bytes
    // that hold a zero need the s suffix, as in "\0X"s, because a plain literal would end at the
    // zero.
    std::string name, old_bytes, target, replacement, file_name;
    diff_style style;
    // Here \033 is the escape byte itself, while \\x1B is four visible characters.
    std::string expected;
};

// Context lines, the Binary line and the "No newline" marker stay uncoloured even on a terminal. A
// tab stays raw within a line, but in a name it becomes \x09, as the b\tin\001 row shows. An empty
// replacement leaves an empty line if the line feed remains ("X\n" gives "+"), but replacing all
// of "all" leaves an empty file, hence +0,0 and no plus line.
const style_case cases[] = {
    {.name = "terminal_colours_and_escapes",
     .old_bytes = "one\ntwo X \033]0;title\007\tend\nthree\r\n",
     .target = "X",
     .replacement = "Y",
     .file_name = "f.txt",
     .style = diff_style::terminal,
     .expected = "\033[1m--- a/f.txt\033[m\n"
                 "\033[1m+++ b/f.txt\033[m\n"
                 "\033[36m@@ -1,3 +1,3 @@\033[m\n"
                 " one\n"
                 "\033[31m-two X \\x1B]0;title\\x07\tend\033[m\n"
                 "\033[32m+two Y \\x1B]0;title\\x07\tend\033[m\n"
                 " three\\x0D\n"},
    {.name = "plain_keeps_the_bytes",
     .old_bytes = "one\ntwo X \033]0;title\007\tend\nthree\r\n",
     .target = "X",
     .replacement = "Y",
     .file_name = "f.txt",
     .style = diff_style::plain,
     .expected = "--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n one\n-two X \033]0;title\007\tend\n"
                 "+two Y \033]0;title\007\tend\n three\r\n"},
    {.name = "terminal_no_final_line_feed",
     .old_bytes = "a\nb X",
     .target = "X",
     .replacement = "\x7f",
     .file_name = "f",
     .style = diff_style::terminal,
     .expected = "\033[1m--- a/f\033[m\n\033[1m+++ b/f\033[m\n\033[36m@@ -1,2 +1,2 @@\033[m\n a\n"
                 "\033[31m-b X\033[m\n\\ No newline at end of file\n"
                 "\033[32m+b \\x7F\033[m\n\\ No newline at end of file\n"},
    {.name = "terminal_name_escaped",
     .old_bytes = "X\n",
     .target = "X",
     .replacement = "Y",
     .file_name = "dir/e\033[2J.txt",
     .style = diff_style::terminal,
     .expected = "\033[1m--- a/dir/e\\x1B[2J.txt\033[m\n\033[1m+++ b/dir/e\\x1B[2J.txt\033[m\n"
                 "\033[36m@@ -1 +1 @@\033[m\n\033[31m-X\033[m\n\033[32m+Y\033[m\n"},
    {.name = "plain_name_raw",
     .old_bytes = "X\n",
     .target = "X",
     .replacement = "Y",
     .file_name = "dir/e\033[2J.txt",
     .style = diff_style::plain,
     .expected = "--- a/dir/e\033[2J.txt\n+++ b/dir/e\033[2J.txt\n@@ -1 +1 @@\n-X\n+Y\n"},
    {.name = "absolute_name",
     .old_bytes = "X\n",
     .target = "X",
     .replacement = "",
     .file_name = "/srv/data/f.txt",
     .style = diff_style::plain,
     .expected = "--- /srv/data/f.txt\n+++ /srv/data/f.txt\n@@ -1 +1 @@\n-X\n+\n"},
    {.name = "terminal_binary_line_plain_with_escaped_name",
     .old_bytes = "\0X"s,
     .target = "X",
     .replacement = "Y",
     .file_name = "b\tin\001",
     .style = diff_style::terminal,
     .expected = "Binary files a/b\\x09in\\x01 and b/b\\x09in\\x01 differ\n"},
    {.name = "absolute_binary",
     .old_bytes = "\0X"s,
     .target = "X",
     .replacement = "Y",
     .file_name = "/bin.dat",
     .style = diff_style::plain,
     .expected = "Binary files /bin.dat and /bin.dat differ\n"},
    {.name = "empty_new_file",
     .old_bytes = "all",
     .target = "all",
     .replacement = "",
     .file_name = "f",
     .style = diff_style::terminal,
     .expected = "\033[1m--- a/f\033[m\n\033[1m+++ b/f\033[m\n\033[36m@@ -1 +0,0 @@\033[m\n"
                 "\033[31m-all\033[m\n\\ No newline at end of file\n"},
};

TEST(DiffPrinter, Styles) {
    for (const style_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The false is delete_mode, so rows with an empty replacement run as ordinary
        // replacements. The buffer size stays at its default.
        const test::preview_run run = preview_of(c.old_bytes, {c.target, c.replacement, false}, c.file_name, c.style);
        // A mismatch does not end the loop, so one run reports every failing row by its traced
        // name.
        EXPECT_EQ(run.diff, c.expected);
    }
}

}  // namespace
}  // namespace tvx::preview
