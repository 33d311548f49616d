// Which files a file specification finds, in which order, and what the
// pattern loop prints around them: the per-pattern lines, the summaries of
// one and of several file specifications, and delete mode.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"

namespace {

using namespace std::string_literals;
namespace e2e = tvx::e2e;
using listing = std::vector<e2e::entry>;
using e2e::entry_kind;

// One run: the files it starts from, its arguments, and the output, files and exit status it must
// end with. The rows rely on the order of the members, since designated initialisers have to
// follow it and may leave out status.
struct loop_case {
    std::string name;
    // Names may hold a directory part, and sub/x.txt needs no entry for sub. An entry without a
    // kind is an ordinary file; for a symlink, bytes holds the path it points to.
    listing before;
    // Target, replacement, then one or more file specifications. Wildcards reach the program
    // unexpanded, as the patterns it prints back show, so finding the files is the program's own
    // work and not a shell's.
    std::vector<std::string> args;
    // Line ends count: progress lines begin with a newline instead of ending in one, and a pattern
    // that finds nothing adds two more after its message. Patterns are printed in upper case, file
    // names as they stand on disk.
    std::string stdout_text;
    // Holds the untouched entries too, with their old bytes, so a case also shows what the program
    // must leave alone.
    listing after;
    // A filespec without wildcards that finds nothing ends the run with 1.
    int status = 0;
};

// Runs the cases one after another, each with its own starting files, so no case builds on what an
// earlier one left behind.
void check_cases(const std::vector<loop_case>& cases) {
    for (const loop_case& c : cases) {
        // No program is named, so the row's default one runs, and standard input, terminal and
        // environment stay at their defaults as well. status is turned into an expected exit,
        // which is a different outcome from death by a signal.
        e2e::check_row({
            .name = c.name,
            .files_before = c.before,
            .args = c.args,
            .expected_stdout = c.stdout_text,
            .expected_exit = e2e::exits_with(c.status),
            .files_after = c.after,
        });
    }
}

// The run the program's own description walks through: tabs become three
// blanks in A.TXT; B.TXT has none and is left exactly as it was.
TEST(Enumeration, TypicalRun) {
    // check_row fills this in. It is needed because bytes alone cannot tell a file left alone from
    // one rewritten with the same bytes.
    e2e::run_result result;
    // Each of the three tabs gives way to three blanks, so the count is 3 TIMES while the summary
    // counts files and says 1. \x09 is typed as four characters: the search uses the byte it
    // stands for, the messages repeat it as typed. B.TXT matches the pattern but holds no tab, so
    // it gets neither a line nor a place in the count.
    e2e::check_row(
        {
            .name = "tabs_to_blanks",
            .files_before = {{.name = "A.TXT", .bytes = "one\ttwo\tthree\t"}, {.name = "B.TXT", .bytes = "no tab"}},
            .args = {"\\x09", "   ", "*.TXT"},
            .expected_stdout = "\nProcessing file pattern < *.TXT >."
                               "\nReplacing << \\x09 >> with <<     >> in << A.TXT >> 3 TIMES"
                               "\n\n<< \\x09 >> replaced with <<     >> in << 1 >> files"
                               "\n     for file pattern < *.TXT >.\n",
            .expected_exit = e2e::exits_with(0),
            .files_after = listing{{.name = "A.TXT", .bytes = "one   two   three   "},
                                   {.name = "B.TXT", .bytes = "no tab"}},
        },
        &result);
    // A skip raised inside check_row ends that function alone, and control comes back here.
    // Without this return the checks below could fail on a result that holds no listings, and a
    // run that was merely skipped would count as failed.
    if (testing::Test::IsSkipped()) return;
    // A lookup may give a null pointer when the name is not in the listing, which is why all four
    // are asserted before any is dereferenced.
    const e2e::listed_entry* a_before = result.before_entry("A.TXT");
    const e2e::listed_entry* a_after = result.after_entry("A.TXT");
    const e2e::listed_entry* b_before = result.before_entry("B.TXT");
    const e2e::listed_entry* b_after = result.after_entry("B.TXT");
    ASSERT_TRUE(a_before && a_after && b_before && b_after);
    // Writing into the old file would keep its inode number, so a different number shows that
    // another file now stands under the name.
    EXPECT_NE(a_after->st.st_ino, a_before->st.st_ino) << "a changed file is a new file";
    // The same number shows that the file was not even replaced by an identical copy, which a
    // comparison of bytes would miss.
    EXPECT_EQ(b_after->st.st_ino, b_before->st.st_ino) << "an unchanged file is never replaced";
}

// Many names here fit the patterns, but the run may touch only ordinary files that are not hidden.
// The other kinds are there for what a mistake would cost: opening a fifo that has no writer
// blocks, following link.txt would process one.txt a second time, and following sub/q.txt would do
// the same to sub/x.txt. dir.txt shows that a directory is neither taken for a file nor searched
// for in.txt.
TEST(Enumeration, OnlyOrdinaryFilesAreFoundIgnoringCaseOfTheName) {
    // The order matters to the lines below, which change entries 0, 1, 9 and 10 by position: an
    // entry added in front of them must shift those numbers. sub/..txt looks like a fit for ?.TXT,
    // with the first dot as the one character, but its leading dot makes it hidden. sub/yy.txt has
    // one character too many, and none.txt is found but holds no a.
    const listing before = {
        {.name = "one.txt", .bytes = "banana"},
        {.name = "Two.Txt", .bytes = "a"},
        {.name = "none.txt", .bytes = "xyz"},
        {.name = ".hidden.txt", .bytes = "aaa"},
        {.name = "dir.txt", .kind = entry_kind::directory},
        {.name = "dir.txt/in.txt", .bytes = "a"},
        {.name = "link.txt", .bytes = "one.txt", .kind = entry_kind::symlink},
        {.name = "dangling.txt", .bytes = "gone.txt", .kind = entry_kind::symlink},
        {.name = "fifo.txt", .kind = entry_kind::fifo},
        {.name = "sub/x.txt", .bytes = "cat"},
        {.name = "sub/z.TXT", .bytes = "aa"},
        {.name = "sub/yy.txt", .bytes = "a"},
        {.name = "sub/q.txt", .bytes = "x.txt", .kind = entry_kind::symlink},
        {.name = "sub/..txt", .bytes = "a"},
    };
    // Whole strings moved in: GCC 12 warns falsely (-Wrestrict) on literals
    // assigned to these elements.
    listing after = before;
    // banana holds three a's, which is the 3 TIMES in the output; the two n's stay where they are.
    after[0].bytes = std::string("bbnbnb");
    after[1].bytes = std::string("b");
    // Entries 9 and 10 are sub/x.txt and sub/z.TXT, the two ordinary files in sub with a single
    // character before the dot and no dot in front.
    after[9].bytes = std::string("cbt");
    after[10].bytes = std::string("bb");
    // Two.Txt comes before one.txt since T is 0x54 and o is 0x6F. sub/?.TXT is shown as SUB/?.TXT,
    // yet its files are listed under sub as typed: the upper case is for display, and the
    // directory is looked up unchanged. nothing.zz has no wildcard, so the run ends with 1
    // although the two filespecs before it changed four files, and its message stands where a
    // total would have been.
    check_cases({{
        .name = "wildcards_lower_case_hidden_dirs_links_fifos",
        .before = before,
        .args = {"a", "b", "*.txt", "sub/?.TXT", "nothing.zz"},
        // Byte order: upper case before lower case. Three filespecs in
        // replace mode and the last one matching nothing: no total line.
        .stdout_text = "\nProcessing file pattern < *.TXT >."
                       "\nReplacing << a >> with << b >> in << Two.Txt >> 1 TIME"
                       "\nReplacing << a >> with << b >> in << one.txt >> 3 TIMES"
                       "\nProcessing file pattern < SUB/?.TXT >."
                       "\nReplacing << a >> with << b >> in << sub/x.txt >> 1 TIME"
                       "\nReplacing << a >> with << b >> in << sub/z.TXT >> 2 TIMES"
                       "\nNo matching file(s) found for file pattern < NOTHING.ZZ >.\n\n",
        .after = after,
        .status = 1,
    }});
}

TEST(Enumeration, NamesAndPatterns) {
    // The summary for one filespec and one changed file, left open after the bracket so that each
    // case can add its own pattern. It has to be a std::string: two plain literals cannot be
    // joined with +.
    const std::string one_b = "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < ";
    // A dot before a star can match nothing: readme.* finds README and README.md but not READ, and
    // *.* finds Makefile. A final dot takes only names without one, so *. leaves a.c alone. Hidden
    // names are reached by a literal filespec and not by a wildcard, not even .prof*; four such
    // patterns find nothing and the run still ends with 0. For ?, the bytes C3 A9 are one
    // character, a lone E9 is one, and ED A0 80 counts as three. The output follows the bytes: C3,
    // E9, F0.
    check_cases({
        {.name = "exact_name",
         .before = {{.name = "one.txt", .bytes = "a"}},
         .args = {"a", "b", "one.txt"},
         .stdout_text = "\nProcessing file pattern < ONE.TXT >.\nReplacing << a >> with << b >> in << one.txt >> 1 TIME" +
                        one_b + "ONE.TXT >.\n",
         .after = {{.name = "one.txt", .bytes = "b"}}},
        {.name = "exact_name_in_other_case",
         .before = {{.name = "one.txt", .bytes = "a"}},
         .args = {"a", "b", "ONE.TXT"},
         .stdout_text = "\nProcessing file pattern < ONE.TXT >.\nReplacing << a >> with << b >> in << one.txt >> 1 TIME" +
                        one_b + "ONE.TXT >.\n",
         .after = {{.name = "one.txt", .bytes = "b"}}},
        {.name = "exact_name_of_a_directory",
         .before = {{.name = "dir.txt/a.txt", .bytes = "a"}},
         .args = {"a", "b", "dir.txt"},
         .stdout_text = "\nNo matching file(s) found for file pattern < DIR.TXT >.\n\n",
         .after = {{.name = "dir.txt/a.txt", .bytes = "a"}},
         .status = 1},
        {.name = "exact_name_of_a_link_hides_other_case",
         .before = {{.name = "L.TXT", .bytes = "l.txt", .kind = entry_kind::symlink}, {.name = "l.txt", .bytes = "a"}},
         .args = {"a", "b", "L.TXT"},
         .stdout_text = "\nNo matching file(s) found for file pattern < L.TXT >.\n\n",
         .after = {{.name = "L.TXT", .bytes = "l.txt", .kind = entry_kind::symlink}, {.name = "l.txt", .bytes = "a"}},
         .status = 1},
        {.name = "exact_name_of_a_fifo",
         .before = {{.name = "P.TXT", .kind = entry_kind::fifo}, {.name = "p.txt", .bytes = "a"}},
         .args = {"a", "b", "P.TXT"},
         .stdout_text = "\nNo matching file(s) found for file pattern < P.TXT >.\n\n",
         .after = {{.name = "P.TXT", .kind = entry_kind::fifo}, {.name = "p.txt", .bytes = "a"}},
         .status = 1},
        {.name = "no_exact_entry_finds_every_case_variant",
         .before = {{.name = "a.txt", .bytes = "a"}, {.name = "A.TXT", .bytes = "aa"}},
         .args = {"a", "b", "A.txt"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << A.TXT >> 2 TIMES"
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files"
                        "\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "a.txt", .bytes = "b"}, {.name = "A.TXT", .bytes = "bb"}}},
        {.name = "percent_signs_are_plain_text",
         .before = {{.name = "50%d.txt", .bytes = "a%s"}},
         .args = {"%s", "%d%n", "50%d.txt"},
         .stdout_text = "\nProcessing file pattern < 50%D.TXT >."
                        "\nReplacing << %s >> with << %d%n >> in << 50%d.txt >> 1 TIME"
                        "\n\n<< %s >> replaced with << %d%n >> in << 1 >> files"
                        "\n     for file pattern < 50%D.TXT >.\n",
         .after = {{.name = "50%d.txt", .bytes = "a%d%n"}}},
        {.name = "exact_name_of_a_hidden_file",
         .before = {{.name = ".profile", .bytes = "a"}},
         .args = {"a", "b", ".profile"},
         .stdout_text = "\nProcessing file pattern < .PROFILE >."
                        "\nReplacing << a >> with << b >> in << .profile >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files"
                        "\n     for file pattern < .PROFILE >.\n",
         .after = {{.name = ".profile", .bytes = "b"}}},
        {.name = "hidden_file_named_in_other_case",
         .before = {{.name = "sub/.Profile", .bytes = "a"}, {.name = "sub/profile", .bytes = "a"}},
         .args = {"a", "b", "sub/.PROFILE"},
         .stdout_text = "\nProcessing file pattern < SUB/.PROFILE >."
                        "\nReplacing << a >> with << b >> in << sub/.Profile >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files"
                        "\n     for file pattern < SUB/.PROFILE >.\n",
         .after = {{.name = "sub/.Profile", .bytes = "b"}, {.name = "sub/profile", .bytes = "a"}}},
        {.name = "wildcards_never_find_hidden_files",
         .before = {{.name = ".profile", .bytes = "a"}, {.name = ".a", .bytes = "a"}},
         .args = {"a", "b", ".*", "?profile", ".prof*", "*"},
         .stdout_text = "\nNo matching file(s) found for file pattern < .* >.\n\n"
                        "\nNo matching file(s) found for file pattern < ?PROFILE >.\n\n"
                        "\nNo matching file(s) found for file pattern < .PROF* >.\n\n"
                        "\nNo matching file(s) found for file pattern < * >.\n\n",
         .after = {{.name = ".profile", .bytes = "a"}, {.name = ".a", .bytes = "a"}}},
        {.name = "hidden_directory_named_in_full",
         .before = {{.name = ".git/a", .bytes = "a"}},
         .args = {"a", "b", ".git"},
         .stdout_text = "\nNo matching file(s) found for file pattern < .GIT >.\n\n",
         .after = {{.name = ".git/a", .bytes = "a"}},
         .status = 1},
        {.name = "star_does_not_find_hidden",
         .before = {{.name = ".a", .bytes = "a"}, {.name = "b", .bytes = "a"}},
         .args = {"a", "b", "*"},
         .stdout_text = "\nProcessing file pattern < * >.\nReplacing << a >> with << b >> in << b >> 1 TIME" + one_b +
                        "* >.\n",
         .after = {{.name = ".a", .bytes = "a"}, {.name = "b", .bytes = "b"}}},
        {.name = "dot_star_also_matches_no_extension",
         .before = {{.name = "README", .bytes = "a"}, {.name = "README.md", .bytes = "a"}, {.name = "READ", .bytes = "a"}},
         .args = {"a", "b", "readme.*", "x"},
         .stdout_text = "\nProcessing file pattern < README.* >."
                        "\nReplacing << a >> with << b >> in << README >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << README.md >> 1 TIME"
                        "\nNo matching file(s) found for file pattern < X >.\n\n",
         .after = {{.name = "README", .bytes = "b"}, {.name = "README.md", .bytes = "b"}, {.name = "READ", .bytes = "a"}},
         .status = 1},
        {.name = "star_dot_star_matches_every_name_but_hidden_ones",
         .before = {{.name = "Makefile", .bytes = "a"}, {.name = "a.c", .bytes = "a"}, {.name = ".git", .bytes = "a"}},
         .args = {"a", "b", "*.*"},
         .stdout_text = "\nProcessing file pattern < *.* >."
                        "\nReplacing << a >> with << b >> in << Makefile >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << a.c >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files"
                        "\n     for file pattern < *.* >.\n",
         .after = {{.name = "Makefile", .bytes = "b"}, {.name = "a.c", .bytes = "b"}, {.name = ".git", .bytes = "a"}}},
        {.name = "trailing_dot_matches_only_names_without_dot",
         .before = {{.name = "Makefile", .bytes = "a"}, {.name = "a.c", .bytes = "a"}},
         .args = {"a", "b", "*."},
         .stdout_text = "\nProcessing file pattern < *. >.\nReplacing << a >> with << b >> in << Makefile >> 1 TIME" +
                        one_b + "*. >.\n",
         .after = {{.name = "Makefile", .bytes = "b"}, {.name = "a.c", .bytes = "a"}}},
        {.name = "question_mark_is_exactly_one_character",
         .before = {{.name = "a.txt", .bytes = "a"}, {.name = "ab.txt", .bytes = "a"}, {.name = ".txt", .bytes = "a"}},
         .args = {"a", "b", "?.txt"},
         .stdout_text = "\nProcessing file pattern < ?.TXT >.\nReplacing << a >> with << b >> in << a.txt >> 1 TIME" +
                        one_b + "?.TXT >.\n",
         .after = {{.name = "a.txt", .bytes = "b"}, {.name = "ab.txt", .bytes = "a"}, {.name = ".txt", .bytes = "a"}}},
        // A whole UTF-8 character where the name holds a valid one, else one
        // byte: a Latin-1 e-acute is one byte, a surrogate's three bytes
        // are three characters.
        {.name = "question_mark_takes_one_utf8_character",
         .before = {{.name = "\xC3\xA9.txt", .bytes = "a"},
                    {.name = "\xF0\x9F\x98\x80.txt", .bytes = "a"},
                    {.name = "\xE9.txt", .bytes = "a"},
                    {.name = "ab.txt", .bytes = "a"},
                    {.name = "\xED\xA0\x80.txt", .bytes = "a"}},
         .args = {"a", "b", "?.TXT", "??.TXT", "???.TXT"},
         .stdout_text = "\nProcessing file pattern < ?.TXT >."
                        "\nReplacing << a >> with << b >> in << \xC3\xA9.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << \xE9.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << \xF0\x9F\x98\x80.txt >> 1 TIME"
                        "\nProcessing file pattern < ??.TXT >."
                        "\nReplacing << a >> with << b >> in << ab.txt >> 1 TIME"
                        "\nProcessing file pattern < ???.TXT >."
                        "\nReplacing << a >> with << b >> in << \xED\xA0\x80.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 5 >> files.\n",
         .after = {{.name = "\xC3\xA9.txt", .bytes = "b"},
                   {.name = "\xF0\x9F\x98\x80.txt", .bytes = "b"},
                   {.name = "\xE9.txt", .bytes = "b"},
                   {.name = "ab.txt", .bytes = "b"},
                   {.name = "\xED\xA0\x80.txt", .bytes = "b"}}},
        {.name = "empty_name_pattern_matches_nothing",
         .before = {{.name = "sub/a", .bytes = "a"}},
         .args = {"a", "b", "sub/"},
         .stdout_text = "\nNo matching file(s) found for file pattern < SUB/ >.\n\n",
         .after = {{.name = "sub/a", .bytes = "a"}},
         .status = 1},
        {.name = "missing_directory",
         .before = {{.name = "a.txt", .bytes = "a"}},
         .args = {"a", "b", "nodir/*.txt"},
         .stdout_text = "\nNo matching file(s) found for file pattern < NODIR/*.TXT >.\n\n",
         .after = {{.name = "a.txt", .bytes = "a"}}},
        {.name = "directory_part_tells_case",
         .before = {{.name = "sub/a.txt", .bytes = "a"}},
         .args = {"a", "b", "SUB/*.txt"},
         .stdout_text = "\nNo matching file(s) found for file pattern < SUB/*.TXT >.\n\n",
         .after = {{.name = "sub/a.txt", .bytes = "a"}}},
        {.name = "nested_directory_and_dot_slash",
         .before = {{.name = "sub/deeper/k.dat", .bytes = "a"}, {.name = "k.dat", .bytes = "a"}},
         .args = {"a", "b", "sub/deeper/*.DAT", "./k.dat"},
         .stdout_text = "\nProcessing file pattern < SUB/DEEPER/*.DAT >."
                        "\nReplacing << a >> with << b >> in << sub/deeper/k.dat >> 1 TIME"
                        "\nProcessing file pattern < ./K.DAT >."
                        "\nReplacing << a >> with << b >> in << ./k.dat >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files.\n",
         .after = {{.name = "sub/deeper/k.dat", .bytes = "b"}, {.name = "k.dat", .bytes = "b"}}},
        {.name = "backslash_and_colon_are_ordinary",
         .before = {{.name = "a\\b.txt", .bytes = "a"}, {.name = "c:d.txt", .bytes = "a"}},
         .args = {"a", "b", "a\\B.TXT", "c:*"},
         .stdout_text = "\nProcessing file pattern < A\\B.TXT >."
                        "\nReplacing << a >> with << b >> in << a\\b.txt >> 1 TIME"
                        "\nProcessing file pattern < C:* >."
                        "\nReplacing << a >> with << b >> in << c:d.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files.\n",
         .after = {{.name = "a\\b.txt", .bytes = "b"}, {.name = "c:d.txt", .bytes = "b"}}},
        {.name = "byte_order_of_names",
         .before = {{.name = "b.txt", .bytes = "a"},
                    {.name = "a.txt", .bytes = "a"},
                    {.name = "C.TXT", .bytes = "a"},
                    {.name = "A.txt", .bytes = "a"}},
         .args = {"a", "b", "*.txt"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << A.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << C.TXT >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 4 >> files"
                        "\n     for file pattern < *.TXT >.\n",
         .after = {{.name = "b.txt", .bytes = "b"},
                   {.name = "a.txt", .bytes = "b"},
                   {.name = "C.TXT", .bytes = "b"},
                   {.name = "A.txt", .bytes = "b"}}},
    });
}

// A filespec without wildcards names a file the user meant to be there:
// finding nothing is reported, the run goes on to the end and ends with 1.
// With `*` or `?` in its name pattern, or a `**` component in its
// directory part, finding nothing is no failure.
TEST(Enumeration, LiteralFilespecFindingNothingEndsTheRunWithOne) {
    const listing files = {{.name = "A.TXT", .bytes = "a"}, {.name = "sub/B.TXT", .bytes = "a"}};
    // The result when A.TXT alone is processed; sub/B.TXT keeps its a because the cases that use
    // this listing have no filespec that finds it.
    const listing changed = {{.name = "A.TXT", .bytes = "b"}, {.name = "sub/B.TXT", .bytes = "a"}};
    // Stops short of the summary, since whether a total follows depends on the last filespec: it
    // is there after missing.txt A.TXT and absent after A.TXT missing.txt.
    const std::string changed_a = "\nProcessing file pattern < A.TXT >.\nReplacing << a >> with << b >> in << A.TXT >> 1 TIME";
    check_cases({
        {.name = "literal_first_the_run_goes_on",
         .before = files,
         .args = {"a", "b", "missing.txt", "A.TXT"},
         .stdout_text = "\nNo matching file(s) found for file pattern < MISSING.TXT >.\n\n" + changed_a +
                        "\n\n<< a >> replaced with << b >> in << 1 >> files.\n",
         .after = changed,
         .status = 1},
        {.name = "literal_last",
         .before = files,
         .args = {"a", "b", "A.TXT", "missing.txt"},
         .stdout_text = changed_a + "\nNo matching file(s) found for file pattern < MISSING.TXT >.\n\n",
         .after = changed,
         .status = 1},
        {.name = "literal_in_a_missing_directory",
         .before = files,
         .args = {"a", "b", "nodir/A.TXT"},
         .stdout_text = "\nNo matching file(s) found for file pattern < NODIR/A.TXT >.\n\n",
         .after = files,
         .status = 1},
        {.name = "literal_under_a_directory_with_a_star_in_its_name",
         .before = files,
         .args = {"a", "b", "s*/B.TXT"},
         .stdout_text = "\nNo matching file(s) found for file pattern < S*/B.TXT >.\n\n",
         .after = files,
         .status = 1},
        {.name = "star_finding_nothing",
         .before = files,
         .args = {"a", "b", "*.zz", "A.TXT"},
         .stdout_text = "\nNo matching file(s) found for file pattern < *.ZZ >.\n\n" + changed_a +
                        "\n\n<< a >> replaced with << b >> in << 1 >> files.\n",
         .after = changed},
        {.name = "question_mark_finding_nothing",
         .before = files,
         .args = {"a", "b", "A.TXT", "sub/??.TXT"},
         .stdout_text = changed_a + "\nNo matching file(s) found for file pattern < SUB/??.TXT >.\n\n",
         .after = changed},
        {.name = "tree_search_finding_nothing",
         .before = files,
         .args = {"a", "b", "A.TXT", "**/NONE.TXT"},
         .stdout_text = changed_a + "\nNo matching file(s) found for file pattern < **/NONE.TXT >.\n\n",
         .after = changed},
        {.name = "literal_that_finds_its_file",
         .before = files,
         .args = {"q", "b", "A.TXT", "sub/B.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >.\nProcessing file pattern < SUB/B.TXT >."
                        "\n\n<< q >> replaced with << b >> in << 0 >> files.\n",
         .after = files},
    });
}

// The closing text depends on the mode and on the number of filespecs. One filespec that finds
// files gets a summary naming its pattern. Several in replace mode share one total without a
// pattern, printed only if the last of them found files. In delete mode each filespec that finds
// files gets its own summary at once, and no total follows. Files found without the target in them
// still bring the Processing line.
TEST(Enumeration, SummaryRules) {
    // Files and occurrences give different numbers here: *.DAT finds two files, changes one of
    // them and replaces two a's. A summary that counted files found, or occurrences, would print 2
    // where 1 belongs.
    const listing three_files = {{.name = "A.TXT", .bytes = "a"}, {.name = "B.DAT", .bytes = "aa"}, {.name = "C.DAT", .bytes = "x"}};
    // With *.TXT and *.dat the total is 1 + 1 = 2 files, although three a's were replaced. Delete
    // mode is asked for by a replacement that is the single byte 04. The four typed characters
    // \x04 are an escape and put that byte into the file, giving x, 04, x; the byte followed by z
    // is an ordinary two-byte replacement. An empty replacement also removes the a and leaves xx,
    // but its messages still say Replacing, with nothing between the two blanks.
    check_cases({
        {.name = "one_filespec_no_occurrence",
         .before = {{.name = "A.TXT", .bytes = "xyz"}},
         .args = {"a", "b", "A.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\n\n<< a >> replaced with << b >> in << 0 >> files"
                        "\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "xyz"}}},
        {.name = "one_filespec_matching_nothing",
         .before = {{.name = "A.TXT", .bytes = "a"}},
         .args = {"a", "b", "z.txt"},
         .stdout_text = "\nNo matching file(s) found for file pattern < Z.TXT >.\n\n",
         .after = {{.name = "A.TXT", .bytes = "a"}},
         .status = 1},
        {.name = "empty_file",
         .before = {{.name = "A.TXT", .bytes = ""}},
         .args = {"a", "b", "A.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\n\n<< a >> replaced with << b >> in << 0 >> files"
                        "\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = ""}}},
        {.name = "several_filespecs_one_total",
         .before = three_files,
         .args = {"a", "b", "*.TXT", "*.dat"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << A.TXT >> 1 TIME"
                        "\nProcessing file pattern < *.DAT >."
                        "\nReplacing << a >> with << b >> in << B.DAT >> 2 TIMES"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files.\n",
         .after = {{.name = "A.TXT", .bytes = "b"}, {.name = "B.DAT", .bytes = "bb"}, {.name = "C.DAT", .bytes = "x"}}},
        {.name = "several_filespecs_last_matching_nothing",
         .before = three_files,
         .args = {"a", "b", "*.TXT", "*.ZZ"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << A.TXT >> 1 TIME"
                        "\nNo matching file(s) found for file pattern < *.ZZ >.\n\n",
         .after = {{.name = "A.TXT", .bytes = "b"}, {.name = "B.DAT", .bytes = "aa"}, {.name = "C.DAT", .bytes = "x"}}},
        {.name = "several_filespecs_first_matching_nothing",
         .before = three_files,
         .args = {"a", "b", "*.ZZ", "*.TXT"},
         .stdout_text = "\nNo matching file(s) found for file pattern < *.ZZ >.\n\n"
                        "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << A.TXT >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files.\n",
         .after = {{.name = "A.TXT", .bytes = "b"}, {.name = "B.DAT", .bytes = "aa"}, {.name = "C.DAT", .bytes = "x"}}},
        {.name = "several_filespecs_nothing_changed",
         .before = three_files,
         .args = {"q", "b", "*.TXT", "*.DAT"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nProcessing file pattern < *.DAT >."
                        "\n\n<< q >> replaced with << b >> in << 0 >> files.\n",
         .after = three_files},
        {.name = "delete_mode_summary_per_filespec",
         .before = three_files,
         .args = {"a", "\x04", "*.TXT", "*.DAT"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nDeleting << a >> in << A.TXT >> 1 TIME"
                        "\n\n<< a >> deleted in << 1 >> files"
                        "\n     for file pattern < *.TXT >.\n"
                        "\nProcessing file pattern < *.DAT >."
                        "\nDeleting << a >> in << B.DAT >> 2 TIMES"
                        "\n\n<< a >> deleted in << 1 >> files"
                        "\n     for file pattern < *.DAT >.\n",
         .after = {{.name = "A.TXT", .bytes = ""}, {.name = "B.DAT", .bytes = ""}, {.name = "C.DAT", .bytes = "x"}}},
        {.name = "delete_mode_one_filespec_nothing_deleted",
         .before = three_files,
         .args = {"q", "\x04", "*.DAT"},
         .stdout_text = "\nProcessing file pattern < *.DAT >."
                        "\n\n<< q >> deleted in << 0 >> files"
                        "\n     for file pattern < *.DAT >.\n",
         .after = three_files},
        {.name = "delete_mode_begins_with_first_filespec_that_finds_files",
         .before = three_files,
         .args = {"a", "\x04", "*.ZZ", "*.TXT"},
         .stdout_text = "\nNo matching file(s) found for file pattern < *.ZZ >.\n\n"
                        "\nProcessing file pattern < *.TXT >."
                        "\nDeleting << a >> in << A.TXT >> 1 TIME"
                        "\n\n<< a >> deleted in << 1 >> files"
                        "\n     for file pattern < *.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = ""}, {.name = "B.DAT", .bytes = "aa"}, {.name = "C.DAT", .bytes = "x"}}},
        {.name = "escape_of_ctrl_d_is_no_delete_mode",
         .before = {{.name = "A.TXT", .bytes = "xax"}},
         .args = {"a", "\\x04", "A.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << \\x04 >> in << A.TXT >> 1 TIME"
                        "\n\n<< a >> replaced with << \\x04 >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "x\x04x"}}},
        {.name = "ctrl_d_with_more_characters_is_no_delete_mode",
         .before = {{.name = "A.TXT", .bytes = "xax"}},
         .args = {"a", "\x04z", "A.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << \x04z >> in << A.TXT >> 1 TIME"
                        "\n\n<< a >> replaced with << \x04z >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "x\x04zx"}}},
        {.name = "empty_replacement_is_no_delete_mode",
         .before = {{.name = "A.TXT", .bytes = "xax"}},
         .args = {"a", "", "A.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with <<  >> in << A.TXT >> 1 TIME"
                        "\n\n<< a >> replaced with <<  >> in << 1 >> files"
                        "\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "xx"}}},
    });
}

// Filespecs are worked through one after another, and each sees the files as the one before left
// them. A file that fits two of them is processed twice and counted twice; within one filespec it
// must be processed once.
TEST(Enumeration, FilesAreProcessedOncePerFilespec) {
    // A.TXT goes from a to aa with 1 replacement, then from aa to aaaa with 2, and the total reads
    // 2 files though there is one on disk. In delete mode the first pass turns aba into b; the
    // second finds the file again but no a, so its own summary says 0. Under a single *.TXT, a
    // second visit would leave A.TXT as aaaa instead of aa. In the last case A.TXT is found first
    // but holds no a, so the output starts with B.TXT and counts 2 files.
    check_cases({
        {.name = "two_filespecs_matching_one_file",
         .before = {{.name = "A.TXT", .bytes = "a"}},
         .args = {"a", "aa", "A.TXT", "a.txt"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << aa >> in << A.TXT >> 1 TIME"
                        "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << aa >> in << A.TXT >> 2 TIMES"
                        "\n\n<< a >> replaced with << aa >> in << 2 >> files.\n",
         .after = {{.name = "A.TXT", .bytes = "aaaa"}}},
        {.name = "same_wildcard_twice",
         .before = {{.name = "A.TXT", .bytes = "a"}, {.name = "B.TXT", .bytes = "b"}},
         .args = {"a", "aa", "*.TXT", "*.txt"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << aa >> in << A.TXT >> 1 TIME"
                        "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << aa >> in << A.TXT >> 2 TIMES"
                        "\n\n<< a >> replaced with << aa >> in << 2 >> files.\n",
         .after = {{.name = "A.TXT", .bytes = "aaaa"}, {.name = "B.TXT", .bytes = "b"}}},
        {.name = "same_wildcard_twice_in_delete_mode",
         .before = {{.name = "A.TXT", .bytes = "aba"}},
         .args = {"a", "\x04", "*.TXT", "A.*"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nDeleting << a >> in << A.TXT >> 2 TIMES"
                        "\n\n<< a >> deleted in << 1 >> files"
                        "\n     for file pattern < *.TXT >.\n"
                        "\nProcessing file pattern < A.* >."
                        "\n\n<< a >> deleted in << 0 >> files"
                        "\n     for file pattern < A.* >.\n",
         .after = {{.name = "A.TXT", .bytes = "b"}}},
        // The replacement holds the target: a file found a second time
        // under one filespec would grow again.
        {.name = "changed_files_not_found_again_under_one_filespec",
         .before = {{.name = "A.TXT", .bytes = "a"}, {.name = "B.TXT", .bytes = "a"}, {.name = "C.TXT", .bytes = "a"}},
         .args = {"a", "aa", "*.TXT"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << aa >> in << A.TXT >> 1 TIME"
                        "\nReplacing << a >> with << aa >> in << B.TXT >> 1 TIME"
                        "\nReplacing << a >> with << aa >> in << C.TXT >> 1 TIME"
                        "\n\n<< a >> replaced with << aa >> in << 3 >> files"
                        "\n     for file pattern < *.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "aa"}, {.name = "B.TXT", .bytes = "aa"}, {.name = "C.TXT", .bytes = "aa"}}},
        {.name = "first_changed_file_need_not_be_first_found",
         .before = {{.name = "A.TXT", .bytes = "x"}, {.name = "B.TXT", .bytes = "a"}, {.name = "C.TXT", .bytes = "a"}},
         .args = {"a", "aa", "*.TXT"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << aa >> in << B.TXT >> 1 TIME"
                        "\nReplacing << a >> with << aa >> in << C.TXT >> 1 TIME"
                        "\n\n<< a >> replaced with << aa >> in << 2 >> files"
                        "\n     for file pattern < *.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "x"}, {.name = "B.TXT", .bytes = "aa"}, {.name = "C.TXT", .bytes = "aa"}}},
    });
}

}  // namespace
