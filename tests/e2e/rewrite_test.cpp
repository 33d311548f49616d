// What one file's rewrite leaves on disk: the exact bytes by the matching
// rule, the count line, the permission bits of a changed file, untouched
// unchanged files, no leftover work file, the stop at a read-only file, and
// files large enough to cross the stream buffers' edges.
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"

namespace {

using namespace std::string_literals;
namespace e2e = tvx::e2e;
using listing = std::vector<e2e::entry>;

// One run of the program on a single file. args holds target, replacement and filespec in that
// order, spelled as a user types them: "\\x00" is four characters there, while before and after
// hold the real bytes.
struct file_case {
    std::string name;
    std::vector<std::string> args;
    // Expected bytes may contain NUL, so a literal with one inside needs the s suffix: without it
    // the conversion from const char* would stop at the first NUL and shorten the case.
    std::string before, after, stdout_text;
};

// Each case rewrites the one file F (or leaves it).
void check_file_cases(const std::vector<file_case>& cases) {
    for (const file_case& c : cases) {
        // Exit status 0 is fixed for every case, also where nothing is replaced. A run that ends
        // in an error stop does not fit in here, which is why ReadOnlyFileStopsTheRun calls
        // check_row itself.
        e2e::check_row({
            .name = c.name,
            .files_before = {{.name = "F", .bytes = c.before}},
            .args = c.args,
            .expected_stdout = c.stdout_text,
            .expected_exit = e2e::exits_with(0),
            .files_after = listing{{.name = "F", .bytes = c.after}},
        });
    }
}

// Works out expected bytes in memory, without any buffers: leftmost occurrences first, none
// overlapping. With target "ana" and replacement "X", "banana" becomes "bXna". The target must not
// be empty, as find would then succeed at every position and the loop would not end. The text is
// taken by value, so the caller's string stays as it was.
std::string replaced(std::string text, const std::string& target, const std::string& replacement) {
    // The search goes on behind the inserted text, so a replacement that contains the target is
    // not replaced again. For "aaa" with "a" to "aa" the searches start at 0, 2, 4 and 6, the last
    // one finds nothing, and the result is six bytes long. Going on from at itself would never
    // finish.
    for (std::size_t at = text.find(target); at != std::string::npos; at = text.find(target, at + replacement.size())) {
        text.replace(at, target.size(), replacement);
    }
    return text;
}

// Every row of the matching rule's worked examples, end to end.
TEST(Rewrite, MatchingRuleWorkedExamples) {
    // Most rows are about bytes that matched the start of the target and then met a byte that does
    // not fit. For "aab" in "aaaab" the match begun at offset 0 fails at the third a, and so does
    // the one begun at 1; the one begun at 2 succeeds, so "aa" is kept and the result is "aaX".
    // For "ana" in "banana" the occurrence at 1 to 3 uses up the a at 3, where a second one would
    // start, hence 1 TIME. The count line counts occurrences, the summary counts files.
    check_file_cases({
        {.name = "one_byte_target", .args = {"a", "o", "F"}, .before = "banana", .after = "bonono",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << a >> with << o >> in << F >> 3 TIMES"
                        "\n\n<< a >> replaced with << o >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "overlap_not_counted", .args = {"ana", "X", "F"}, .before = "banana", .after = "bXna",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << ana >> with << X >> in << F >> 1 TIME"
                        "\n\n<< ana >> replaced with << X >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "held_byte_written_at_end", .args = {"aa", "X", "F"}, .before = "aaa", .after = "Xa",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << aa >> with << X >> in << F >> 1 TIME"
                        "\n\n<< aa >> replaced with << X >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "adjacent_occurrences", .args = {"aa", "X", "F"}, .before = "aaaa", .after = "XX",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << aa >> with << X >> in << F >> 2 TIMES"
                        "\n\n<< aa >> replaced with << X >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "pushed_back_byte_begins_occurrence", .args = {"ab", "X", "F"}, .before = "aab", .after = "aX",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << ab >> with << X >> in << F >> 1 TIME"
                        "\n\n<< ab >> replaced with << X >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "occurrence_at_mismatching_byte", .args = {"aab", "X", "F"}, .before = "aaaab", .after = "aaX",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << aab >> with << X >> in << F >> 1 TIME"
                        "\n\n<< aab >> replaced with << X >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "occurrence_at_second_held_byte", .args = {"aab", "X", "F"}, .before = "aaab", .after = "aX",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << aab >> with << X >> in << F >> 1 TIME"
                        "\n\n<< aab >> replaced with << X >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "both_found", .args = {"aab", "X", "F"}, .before = "aaabaab", .after = "aXX",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << aab >> with << X >> in << F >> 2 TIMES"
                        "\n\n<< aab >> replaced with << X >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "occurrence_at_third_held_byte", .args = {"abac", "X", "F"}, .before = "ababac", .after = "abX",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << abac >> with << X >> in << F >> 1 TIME"
                        "\n\n<< abac >> replaced with << X >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "held_pair_written_at_end", .args = {"abab", "X", "F"}, .before = "ababab", .after = "Xab",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << abab >> with << X >> in << F >> 1 TIME"
                        "\n\n<< abab >> replaced with << X >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "partial_matches_only", .args = {"ab", "X", "F"}, .before = "aa", .after = "aa",
         .stdout_text = "\nProcessing file pattern < F >."
                        "\n\n<< ab >> replaced with << X >> in << 0 >> files\n     for file pattern < F >.\n"},
        {.name = "output_not_rescanned", .args = {"a", "aa", "F"}, .before = "aaa", .after = "aaaaaa",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << a >> with << aa >> in << F >> 3 TIMES"
                        "\n\n<< a >> replaced with << aa >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "delete_mode", .args = {"ab", "\x04", "F"}, .before = "xaby", .after = "xy",
         .stdout_text = "\nProcessing file pattern < F >.\nDeleting << ab >> in << F >> 1 TIME"
                        "\n\n<< ab >> deleted in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "occurrence_ends_the_file", .args = {"ab", "XYZ", "F"}, .before = "ab", .after = "XYZ",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << ab >> with << XYZ >> in << F >> 1 TIME"
                        "\n\n<< ab >> replaced with << XYZ >> in << 1 >> files\n     for file pattern < F >.\n"},
    });
}

// Targets, replacements and contents with NUL, CR, LF, 0x1A and 0xFF, which code built on C
// strings or text-mode input could cut short or alter. The messages repeat an escape as it was
// typed, not the byte it stands for.
TEST(Rewrite, AnyByteValue) {
    // In crlf_to_lf the lone CR before the last CR LF pair stays, so the result ends in CR LF
    // again, and that new pair is not replaced: the count is 3, not 4. In nul_inside_target the
    // second a and NUL match two bytes of the target, then meet c and must come out unchanged. The
    // literals with 0x1A before a or b are split in two because a hex escape takes in every hex
    // digit that follows it.
    check_file_cases({
        {.name = "nul_target", .args = {"\\x00", "N", "F"}, .before = "a\0b\0\0"s, .after = "aNbNN",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << \\x00 >> with << N >> in << F >> 3 TIMES"
                        "\n\n<< \\x00 >> replaced with << N >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "nul_replacement", .args = {"-", "\\x00\\x00", "F"}, .before = "a-b", .after = "a\0\0b"s,
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << - >> with << \\x00\\x00 >> in << F >> 1 TIME"
                        "\n\n<< - >> replaced with << \\x00\\x00 >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "nul_inside_target", .args = {"a\\x00b", "+", "F"}, .before = "a\0ba\0c"s, .after = "+a\0c"s,
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << a\\x00b >> with << + >> in << F >> 1 TIME"
                        "\n\n<< a\\x00b >> replaced with << + >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "crlf_to_lf", .args = {"\\x0d\\x0a", "\\x0a", "F"}, .before = "one\r\ntwo\r\n\r\r\n",
         .after = "one\ntwo\n\r\n",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << \\x0d\\x0a >> with << \\x0a >> in << F >> 3 TIMES"
                        "\n\n<< \\x0d\\x0a >> replaced with << \\x0a >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "special_bytes_around_occurrences_stay", .args = {"a", "b", "F"},
         .before = "\x1a" "a\xff\r\n\0a\x1a\xff"s, .after = "\x1a" "b\xff\r\n\0b\x1a\xff"s,
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << a >> with << b >> in << F >> 2 TIMES"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "ctrl_z_and_ff_do_not_end_the_input", .args = {"z", "Z", "F"}, .before = "\x1a\xff\x1az"s,
         .after = "\x1a\xff\x1aZ"s,
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << z >> with << Z >> in << F >> 1 TIME"
                        "\n\n<< z >> replaced with << Z >> in << 1 >> files\n     for file pattern < F >.\n"},
    });
}

// A 16-bit counter would wrap here: 65536 would come out as 0 and 70000 as 4464. The first number
// is the smallest one that wraps, the second one leaves a believable but wrong remainder.
TEST(Rewrite, CountsAbove65535ArePrintedInFull) {
    // The second content is built by turning each of 70000 dots into "ab", which gives 140002
    // bytes with the brackets. Its empty replacement removes the text but keeps the "Replacing"
    // wording with nothing between the marks; the "Deleting" wording belongs to the \x04 argument
    // used in delete_mode above.
    check_file_cases({
        {.name = "exactly_65536", .args = {"a", "b", "F"}, .before = std::string(65536, 'a'),
         .after = std::string(65536, 'b'),
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << a >> with << b >> in << F >> 65536 TIMES"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < F >.\n"},
        {.name = "seventy_thousand_removed", .args = {"ab", "", "F"}, .before = "[" + replaced(std::string(70000, '.'), ".", "ab") + "]",
         .after = "[]",
         .stdout_text = "\nProcessing file pattern < F >.\nReplacing << ab >> with <<  >> in << F >> 70000 TIMES"
                        "\n\n<< ab >> replaced with <<  >> in << 1 >> files\n     for file pattern < F >.\n"},
    });
}

// The first file ends in a and the second begins with b. A matcher that still held the a when it
// opened the second file would see "ab" there, although neither file contains it.
TEST(Rewrite, PartialMatchDoesNotCarryOverToTheNextFile) {
    // No count line is expected between the pattern line and the summary, and the summary says 0
    // files.
    e2e::check_row({
        .name = "xa_then_by",
        .files_before = {{.name = "1.TXT", .bytes = "xa"}, {.name = "2.TXT", .bytes = "by"}},
        .args = {"ab", "X", "*.TXT"},
        .expected_stdout = "\nProcessing file pattern < *.TXT >."
                           "\n\n<< ab >> replaced with << X >> in << 0 >> files\n     for file pattern < *.TXT >.\n",
    });
}

// The files lie one directory down, so a work file made next to the file being changed would turn
// up in sub/ and not at the top.
TEST(Rewrite, NoWorkFileIsLeftInTheFilesDirectory) {
    // B.TXT already holds "b", so it has no occurrence, gets no count line and is left out of the
    // total of 2. The pattern is printed in capitals, directory included, while the file names
    // keep their own case. files_after names the three files and no other.
    e2e::check_row({
        .name = "subdirectory",
        .files_before = {{.name = "sub/A.TXT", .bytes = "a"}, {.name = "sub/B.TXT", .bytes = "b"},
                         {.name = "sub/C.TXT", .bytes = "a"}},
        .args = {"a", "b", "sub/*.TXT"},
        .expected_stdout = "\nProcessing file pattern < SUB/*.TXT >."
                           "\nReplacing << a >> with << b >> in << sub/A.TXT >> 1 TIME"
                           "\nReplacing << a >> with << b >> in << sub/C.TXT >> 1 TIME"
                           "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < SUB/*.TXT >.\n",
        .files_after = listing{{.name = "sub/A.TXT", .bytes = "b"}, {.name = "sub/B.TXT", .bytes = "b"},
                               {.name = "sub/C.TXT", .bytes = "b"}},
    });
}

// A changed file must carry the old mode although it is a different inode: bits that a newly
// created file would get from the umask have to be replaced by those of the old file.
TEST(Rewrite, ChangedFileKeepsItsPermissionBitsAndIsANewFile) {
    // The modes are octal. A leading 4, 2 or 1 in front of the three usual digits is the
    // set-user-ID, set-group-ID or sticky bit. Every mode here has at least one write bit, if only
    // for group or others as in 0020 and 0002; without one the file would count as read-only and
    // the run would stop, as tested further down.
    const struct {
        mode_t before, after;
    } rows[] = {
        {0640, 0640}, {0755, 0755}, {0600, 0600}, {0604, 0604}, {0666, 0666}, {0777, 0777},
        {04755, 04755}, {02750, 02750}, {01644, 01644},
        // Exactly: nothing is added for an owner without read or write.
        {0200, 0200}, {0020, 0020}, {0002, 0002}, {0060, 0060},
    };
    for (const auto& r : rows) {
        e2e::run_result result;
        // std::to_string writes the mode in decimal, so the row for 0640 is named mode_416. The
        // failure message below shows the mode in decimal as well.
        e2e::check_row({.name = "mode_" + std::to_string(r.before),
                        .files_before = {{.name = "M", .bytes = "a", .mode = r.before}},
                        .args = {"a", "b", "M"},
                        .expected_stdout =
                            "\nProcessing file pattern < M >.\nReplacing << a >> with << b >> in << M >> 1 TIME"
                            "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < M >.\n",
                        .files_after = listing{{.name = "M", .bytes = "b", .mode = r.after}}},
                       &result);
        // A skip raised inside a called function returns from that function only. Without this
        // check the test would go on to look at entries of a run that did not take place.
        if (testing::Test::IsSkipped()) return;
        const e2e::listed_entry* before = result.before_entry("M");
        const e2e::listed_entry* after = result.after_entry("M");
        // The lookups give a null pointer for a name that is not in the listing, so this has to be
        // a fatal check: the lines after it dereference both.
        ASSERT_TRUE(before && after);
        // Writing into the old file would keep its inode number. A different number under the same
        // name shows that a new file has taken the old one's place.
        EXPECT_NE(after->st.st_ino, before->st.st_ino) << "mode " << r.before;
        EXPECT_EQ(after->st.st_uid, before->st.st_uid);
        EXPECT_EQ(after->st.st_gid, before->st.st_gid);
    }
}

// As root the new file gets the old one's owner and group, and with them
// its set-user-ID bit; its extended attributes come along where the
// filesystem keeps them.
TEST(Rewrite, ChangedFileKeepsOwnerGroupAndExtendedAttributes) {
    // This has to come before check_row: the chown in prepare is a fatal assertion there, and for
    // an ordinary user it would fail the test where a skip is wanted.
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    // Set from inside prepare, which is why the lambda captures it by reference. It remembers
    // whether the attribute could be stored at all, and so whether its absence afterwards means
    // anything.
    bool attribute_set = false;
    e2e::run_result result;
    e2e::check_row({.name = "owner_and_xattr",
                    .files_before = {{.name = "O", .bytes = "a", .mode = 04750}},
                    .args = {"a", "b", "O"},
                    .prepare =
                        [&attribute_set](const std::filesystem::path& dir) {
                            std::string path = (dir / "O").string();
                            // A fatal assertion in a lambda returns from the lambda only, and
                            // needs it to return void, as this one does.
                            ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
                            // The mode is set again after chown, since Linux clears the
                            // set-user-ID bit of an executable file when its owner changes, also
                            // when root does it. In the other order the file would start as 0750
                            // and the check for 04750 would test the wrong thing.
                            ASSERT_EQ(::chmod(path.c_str(), 04750), 0);
                            // The 4 is the length of "kept" without its terminating NUL. A failure
                            // is only noted, not reported, because some filesystems take no user
                            // attributes.
                            attribute_set = ::setxattr(path.c_str(), "user.note", "kept", 4, 0) == 0;
                        },
                    .expected_stdout =
                        "\nProcessing file pattern < O >.\nReplacing << a >> with << b >> in << O >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < O >.\n",
                    .files_after = listing{{.name = "O", .bytes = "b", .mode = 04750}}},
                   &result);
    if (testing::Test::IsSkipped()) return;
    const e2e::listed_entry* after = result.after_entry("O");
    ASSERT_TRUE(after);
    // Compared with the numbers given to chown in prepare. Root creates files as user 0 by
    // default, so 1234 and 5678 can only be there if they were handed on to the new file.
    EXPECT_EQ(after->st.st_uid, 1234u);
    EXPECT_EQ(after->st.st_gid, 5678u);
    // Placed after the checks of owner and group, so that these still count on a filesystem
    // without user attributes; only the rest of the test is skipped.
    if (!attribute_set) GTEST_SKIP() << "this filesystem keeps no user extended attributes";
    // Fatal, because at() on the next line throws when the attribute is missing.
    ASSERT_EQ(after->xattrs.count("user.note"), 1u);
    EXPECT_EQ(after->xattrs.at("user.note"), "kept");
}

// Both fields must agree: two stamps within the same second differ only in their nanoseconds, and
// a quick rewrite could otherwise pass as no change.
bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Unchanged files keep their bytes, inode and time stamps (both the
// modification and the change time); a changed file has the time stamps
// of a new file.
TEST(Rewrite, UnchangedFilesAreNotTouched) {
    // Three MiB without a single a or b, so the whole file has to be read before it is known to be
    // unchanged.
    const std::string big_without = std::string(3 * 1024 * 1024, 'x');
    // changed.txt has to stay first, because after[0] below is taken to be it. ro.dat holds the
    // target twice but matches neither filespec, so it stands for a neighbour that the run has no
    // business with. partial.txt begins matches of "ab" that are never completed.
    const listing before = {
        {.name = "changed.txt", .bytes = "one ab"},
        {.name = "empty.txt", .bytes = ""},
        {.name = "partial.txt", .bytes = "aaa"},
        {.name = "same.txt", .bytes = "xyz"},
        {.name = "big.txt", .bytes = big_without},
        {.name = "ro.dat", .bytes = "abab", .mode = 0444},
    };
    listing after = before;
    // The only content that differs after the run: "ab" becomes "c" and the rest of the line
    // stays.
    after[0].bytes = "one c";
    e2e::run_result result;
    // changed.txt is named by both filespecs. The second time it no longer contains "ab", so it
    // gets no second count line and the total stays at 1. With more than one filespec the closing
    // line ends in "files." and names no pattern.
    e2e::check_row(
        {
            .name = "mixed",
            .files_before = before,
            .args = {"ab", "c", "changed.txt", "*.txt"},
            .prepare =
                [](const std::filesystem::path& dir) {
                    // An old, whole-second stamp that a rewrite cannot
                    // produce by chance.
                    const timespec old_times[2] = {{978307200, 0}, {978307200, 0}};
                    for (const char* name : {"changed.txt", "empty.txt", "partial.txt", "same.txt", "big.txt", "ro.dat"}) {
                        ::utimensat(AT_FDCWD, (dir / name).c_str(), old_times, 0);
                    }
                },
            .expected_stdout = "\nProcessing file pattern < CHANGED.TXT >."
                               "\nReplacing << ab >> with << c >> in << changed.txt >> 1 TIME"
                               "\nProcessing file pattern < *.TXT >."
                               "\n\n<< ab >> replaced with << c >> in << 1 >> files.\n",
            .files_after = after,
        },
        &result);
    if (testing::Test::IsSkipped()) return;
    // The same names as in prepare without changed.txt, whose stamps and inode must differ and are
    // checked after the loop.
    for (const char* name : {"empty.txt", "partial.txt", "same.txt", "big.txt", "ro.dat"}) {
        SCOPED_TRACE(name);
        const e2e::listed_entry* b = result.before_entry(name);
        const e2e::listed_entry* a = result.after_entry(name);
        ASSERT_TRUE(a && b);
        // An equal inode number rules out that the file was replaced by a copy with the same
        // bytes.
        EXPECT_EQ(a->st.st_ino, b->st.st_ino);
        EXPECT_EQ(a->st.st_mode, b->st.st_mode);
        EXPECT_TRUE(same_time(a->st.st_mtim, b->st.st_mtim));
        // The change time catches what the other checks miss: a program can write a file and then
        // set its modification time back, but doing so itself moves the change time, which no
        // ordinary call can set to a chosen value.
        EXPECT_TRUE(same_time(a->st.st_ctim, b->st.st_ctim));
    }
    const e2e::listed_entry* b = result.before_entry("changed.txt");
    const e2e::listed_entry* a = result.after_entry("changed.txt");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->st.st_ino, b->st.st_ino);
    // Whole seconds are enough here, because prepare gave the old file a stamp from years back.
    EXPECT_GT(a->st.st_mtim.tv_sec, b->st.st_mtim.tv_sec) << "a changed file has a new file's time stamps";
}

// A file whose permission bits grant write access to nobody is read-only,
// also for root: at its first occurrence the open stop (its error line,
// then the summary) ends the run and no later file is touched.
TEST(Rewrite, ReadOnlyFileStopsTheRun) {
    // Root may open a file for writing whatever its mode, so in a run as root the expected
    // "Permission denied" has to come from a look at the mode bits: 0444, 0400, 0000 and 0555 all
    // give 0 when masked with 0222. The rows also differ in what follows the error. With a single
    // filespec it is the summary with the files changed so far, in the middle one of three
    // filespecs it is nothing, and in the last of two it is the total line.
    const struct {
        std::string name;
        listing before;
        std::vector<std::string> args;
        std::string stdout_text;
        // The read-only files appear here with their old bytes and mode, and so do the files that
        // come after the stop, such as C.TXT, which still holds its "a".
        listing after;
        // The exit status after a stop is the default. The one row that sets 0 has a read-only
        // file without an occurrence, where the run goes on to the end.
        int status = 1;
    } rows[] = {
        {.name = "first_file_read_only",
         .before = {{.name = "A.TXT", .bytes = "a", .mode = 0444}, {.name = "B.TXT", .bytes = "a"}},
         .args = {"a", "b", "*.TXT"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for A.TXT.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < *.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "a", .mode = 0444}, {.name = "B.TXT", .bytes = "a", .mode = 0644}}},
        {.name = "owner_read_only",
         .before = {{.name = "A.TXT", .bytes = "a", .mode = 0400}},
         .args = {"a", "b", "A.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for A.TXT.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "a", .mode = 0400}}},
        {.name = "no_permission_at_all",
         .before = {{.name = "A.TXT", .bytes = "a", .mode = 0000}},
         .args = {"a", "b", "A.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for A.TXT.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "a", .mode = 0000}}},
        {.name = "executable_but_read_only",
         .before = {{.name = "A.TXT", .bytes = "a", .mode = 0555}},
         .args = {"a", "b", "A.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for A.TXT.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "a", .mode = 0555}}},
        // Without an occurrence a read-only file is only read: no stop, and
        // the files after it are changed.
        {.name = "read_only_without_occurrence_is_only_read",
         .before = {{.name = "A.TXT", .bytes = "zzz", .mode = 0444}, {.name = "B.TXT", .bytes = "a"}},
         .args = {"a", "b", "*.TXT"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << B.TXT >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "zzz", .mode = 0444}, {.name = "B.TXT", .bytes = "b"}},
         .status = 0},
        // With one, the stop comes at the occurrence, before the file's
        // announcement line.
        {.name = "read_only_with_a_late_occurrence",
         .before = {{.name = "A.TXT", .bytes = std::string(100'000, 'z') + "a", .mode = 0444}},
         .args = {"a", "b", "A.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for A.TXT.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = std::string(100'000, 'z') + "a", .mode = 0444}}},
        {.name = "after_a_changed_file",
         .before = {{.name = "A.TXT", .bytes = "a"}, {.name = "B.TXT", .bytes = "a", .mode = 0444},
                    {.name = "C.TXT", .bytes = "a"}},
         .args = {"a", "b", "*.TXT"},
         .stdout_text = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << A.TXT >> 1 TIME"
                        "\n\nERROR: << Permission denied >> while getting file handle for B.TXT.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
         .after = {{.name = "A.TXT", .bytes = "b"}, {.name = "B.TXT", .bytes = "a", .mode = 0444},
                   {.name = "C.TXT", .bytes = "a"}}},
        {.name = "in_a_middle_filespec_no_summary",
         .before = {{.name = "A.TXT", .bytes = "a"}, {.name = "R.TXT", .bytes = "a", .mode = 0444},
                    {.name = "C.TXT", .bytes = "a"}},
         .args = {"a", "b", "A.TXT", "R.TXT", "C.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << A.TXT >> 1 TIME"
                        "\nProcessing file pattern < R.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for R.TXT.\n\n",
         .after = {{.name = "A.TXT", .bytes = "b"}, {.name = "R.TXT", .bytes = "a", .mode = 0444},
                   {.name = "C.TXT", .bytes = "a"}}},
        {.name = "in_the_last_filespec_total_line",
         .before = {{.name = "A.TXT", .bytes = "a"}, {.name = "R.TXT", .bytes = "a", .mode = 0444}},
         .args = {"a", "b", "A.TXT", "R.TXT"},
         .stdout_text = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << A.TXT >> 1 TIME"
                        "\nProcessing file pattern < R.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for R.TXT.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files.\n",
         .after = {{.name = "A.TXT", .bytes = "b"}, {.name = "R.TXT", .bytes = "a", .mode = 0444}}},
        {.name = "delete_mode_in_a_directory",
         .before = {{.name = "sub/R", .bytes = "a", .mode = 0444}},
         .args = {"a", "\x04", "sub/*"},
         .stdout_text = "\nProcessing file pattern < SUB/* >."
                        "\n\nERROR: << Permission denied >> while getting file handle for sub/R.\n\n"
                        "\n\n<< a >> deleted in << 0 >> files\n     for file pattern < SUB/* >.\n",
         .after = {{.name = "sub/R", .bytes = "a", .mode = 0444}}},
    };
    for (const auto& r : rows) {
        e2e::check_row({
            .name = r.name,
            .files_before = r.before,
            .args = r.args,
            .expected_stdout = r.stdout_text,
            .expected_exit = e2e::exits_with(r.status),
            .files_after = r.after,
        });
    }
}

// The streams move one buffer at a time: occurrences that straddle the
// edges of the input and output buffers, a pushed-back byte that is the
// first of a fresh buffer, and a target longer than anything held before.
TEST(Rewrite, LargeFilesAcrossBufferEdges) {
    // The contents are laid out from the size the program is built with, so the occurrences move
    // along with the edges when it changes. It must be at least 100: the size is unsigned, and b -
    // 100 for a smaller one would wrap to an enormous length.
    constexpr std::size_t b = tvx::build::buffer_size;
    // Longer than any line buffer a message might be formatted into.
    const std::string long_target = std::string(999, 't') + "!";
    // In the first row the occurrences start at b - 1, 2b - 2 and 3b - 3. The first has one byte
    // before an edge and two after it, the second two before and one after, and the third ends
    // exactly at an edge. In the second row "aaaab" starts at b - 2, so its third a is byte b, the
    // first of the next buffer, and the occurrence begins right there. In the third row it begins
    // at b - 1, one byte before the edge. The fourth row ends in "abc", a match cut off by the end
    // of the file that must still be written.
    const struct {
        // There is no field for the expected bytes: they are worked out from before when the row
        // runs, which keeps contents of several megabytes from being written out twice.
        std::string name, target, replacement, before;
        std::string count_line;  // "" when nothing is replaced
    } rows[] = {
        {.name = "target_straddles_each_edge",
         .target = "abc",
         .replacement = "<ABC>",
         .before = std::string(b - 1, 'x') + "abc" + std::string(b - 4, 'y') + "abc" + std::string(b - 4, 'z') +
                   "abc" + std::string(2000, 'w'),
         .count_line = " 3 TIMES"},
        {.name = "pushed_back_byte_opens_a_buffer",
         .target = "aab",
         .replacement = "X",
         .before = std::string(b - 2, 'x') + "aaaab" + std::string(40000, 'x') + "aab",
         .count_line = " 2 TIMES"},
        {.name = "occurrence_in_held_bytes_across_edge",
         .target = "aab",
         .replacement = "X",
         .before = std::string(b - 2, 'x') + "aaab" + std::string(40000, 'y'),
         .count_line = " 1 TIME"},
        {.name = "held_bytes_at_the_end_after_an_edge",
         .target = "abcd",
         .replacement = "-",
         .before = std::string(2 * b - 1, 'q') + "abcd" + std::string(100, 'q') + "abc",
         .count_line = " 1 TIME"},
        {.name = "long_target_straddles_edge",
         .target = long_target,
         .replacement = "T",
         .before = std::string(b - 100, 'x') + long_target + std::string(40000, 'x') + long_target,
         .count_line = " 2 TIMES"},
        {.name = "few_megabytes_one_occurrence_near_the_end",
         .target = "NEEDLE",
         .replacement = "pin",
         .before = std::string(5 * 1024 * 1024 - 100, 'x') + "NEEDLE" + std::string(94, 'y'),
         .count_line = " 1 TIME"},
        {.name = "few_megabytes_occurrence_first_and_last",
         .target = "NEEDLE",
         .replacement = "haystack",
         .before = "NEEDLE" + std::string(4 * 1024 * 1024, 'x') + "NEEDLE",
         .count_line = " 2 TIMES"},
    };
    for (const auto& r : rows) {
        // The expected output is put together from the row, since the targets and replacements
        // differ and each of them appears in both the count line and the summary.
        std::string stdout_text = "\nProcessing file pattern < BIG.BIN >.";
        if (!r.count_line.empty()) {
            // For long_target this line alone holds 1000 bytes of target, 999 times t and one
            // exclamation mark, and the summary repeats them. Both must appear in full, not cut to
            // some fixed length.
            stdout_text += "\nReplacing << " + r.target + " >> with << " + r.replacement + " >> in << BIG.BIN >>" +
                           r.count_line;
        }
        // The summary counts files and not occurrences, so it says 1 even for the row with 3
        // TIMES.
        stdout_text += "\n\n<< " + r.target + " >> replaced with << " + r.replacement + " >> in << " +
                       (r.count_line.empty() ? "0" : "1") + " >> files\n     for file pattern < BIG.BIN >.\n";
        // The file on disk is compared with what replaced makes of the same bytes in one piece, so
        // a byte lost, doubled or put in the wrong place at a buffer edge shows up as a
        // difference. Several rows also change the length: "NEEDLE" to "haystack" twice makes the
        // file 4 bytes longer, which moves the output's edges away from those of the input.
        e2e::check_row({
            .name = r.name,
            .files_before = {{.name = "BIG.BIN", .bytes = r.before}},
            .args = {r.target, r.replacement, "BIG.BIN"},
            .expected_stdout = stdout_text,
            .files_after =
                listing{{.name = "BIG.BIN", .bytes = replaced(r.before, r.target, r.replacement)}},
        });
    }
}

}  // namespace
