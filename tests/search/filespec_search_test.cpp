// The search of one file specification: the filespec upper-cased where it
// stands, the directory kept as typed, the names it yields for the names
// of each file, the record of the first file changed under it and its
// guard; and which filespecs name a file the user meant to be there.
#include "search/filespec_search.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tvx::search {
namespace {

class FilespecSearch : public ::testing::Test {
protected:
    FilespecSearch() : here_(dir_.path()) {
        dir_.make_dir("sub");
        dir_.make_dir("sub/deep");
        for (const char* f : {"a.txt", "b.txt", "c.txt", "d.dat", "sub/x.txt", "sub/y.txt", "sub/deep/q.txt"}) {
            dir_.write_file(f, "x");
        }
    }

    // Starts the search as the pattern loop does, on a writable copy.
    bool start(std::string filespec) {
        filespec_.assign(filespec.begin(), filespec.end());
        filespec_.push_back('\0');
        return search_.start(filespec_.data()) == found::file;
    }
    bool next() { return search_.next() == found::file; }
    std::string filespec() const { return filespec_.data(); }

    test::temp_dir dir_;
    test::scoped_chdir here_;
    std::vector<char> filespec_;
    filespec_search search_;
};

TEST_F(FilespecSearch, StartUpperCasesTheFilespecAndKeepsTheDirectoryAsTyped) {
    struct start_case {
        std::string typed, shown, prefix, first;
    };
    const start_case cases[] = {
        {"*.txt", "*.TXT", "", "a.txt"},
        {"sub/*.txt", "SUB/*.TXT", "sub/", "x.txt"},
        {"sub/deep/Q.TXT", "SUB/DEEP/Q.TXT", "sub/deep/", "q.txt"},
        {"./sub/y.txt", "./SUB/Y.TXT", "./sub/", "y.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(start(c.typed));
        EXPECT_EQ(filespec(), c.shown);
        EXPECT_EQ(search_.found_prefix(), c.prefix);
        EXPECT_EQ(search_.found_name(), c.first);
    }
    EXPECT_FALSE(start("SUB/*.txt"));
    EXPECT_EQ(filespec(), "SUB/*.TXT");
    EXPECT_FALSE(start("sub/"));
    EXPECT_FALSE(start("missing/*"));
}

TEST_F(FilespecSearch, PrefixAndNameOfEachFileFound) {
    struct build_case {
        std::string filespec;
        std::vector<std::string> orig_names;  // prefix and name of each file found, in order
    };
    const build_case cases[] = {
        {"*.txt", {"a.txt", "b.txt", "c.txt"}},
        {"D.DAT", {"d.dat"}},
        {"sub/*", {"sub/x.txt", "sub/y.txt"}},
        {"sub/deep/*.*", {"sub/deep/q.txt"}},
        {dir_.path() + "/sub/x*", {dir_.path() + "/sub/x.txt"}},
        {"**/q.txt", {"sub/deep/q.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filespec);
        std::vector<std::string> orig_names;
        for (bool found = start(c.filespec); found; found = next()) {
            orig_names.push_back(search_.found_prefix() + search_.found_name());
        }
        EXPECT_EQ(orig_names, c.orig_names);
    }
}

TEST_F(FilespecSearch, RecordFirstChangedOnlyTheFirstTime) {
    ASSERT_TRUE(start("*.txt"));
    EXPECT_EQ(search_.first_changed().path(), "");
    ASSERT_TRUE(next());
    EXPECT_EQ(search_.found_name(), "b.txt");
    search_.record_first_changed();
    EXPECT_EQ(search_.first_changed().path(), "b.txt");
    search_.record_first_changed();
    ASSERT_TRUE(next());
    EXPECT_EQ(search_.found_name(), "c.txt");
    search_.record_first_changed();
    EXPECT_EQ(search_.first_changed().path(), "b.txt");

    // The next file specification records its own first changed file.
    ASSERT_TRUE(start("*.txt"));
    search_.record_first_changed();
    EXPECT_EQ(search_.first_changed().path(), "a.txt");
}

TEST_F(FilespecSearch, RecordsTheNameAsFoundWithoutTheDirectory) {
    ASSERT_TRUE(start("sub/X.TXT"));
    search_.record_first_changed();
    EXPECT_EQ(search_.first_changed().path(), "x.txt");
    // In a tree, the path below the start.
    ASSERT_TRUE(start("**/Q.TXT"));
    search_.record_first_changed();
    EXPECT_EQ(search_.first_changed().path(), "sub/deep/q.txt");
}

// The guard skips the first changed file once, by its exact name, and only
// when one is recorded.
TEST_F(FilespecSearch, NextSkipsTheFirstChangedFile) {
    struct guard_case {
        std::string name;
        bool set;
        std::string first_changed;
        std::vector<std::string> yielded_after_first;
    };
    const guard_case cases[] = {
        {"nothing_recorded", false, "", {"b.txt", "c.txt"}},
        {"name_without_flag", false, "b.txt", {"b.txt", "c.txt"}},
        {"skips_next", true, "b.txt", {"c.txt"}},
        {"skips_last", true, "c.txt", {"b.txt"}},
        {"first_is_never_compared", true, "a.txt", {"b.txt", "c.txt"}},
        {"exact_case_only", true, "B.TXT", {"b.txt", "c.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start("*.txt"));
        EXPECT_EQ(search_.found_name(), "a.txt");
        if (c.set) search_.first_changed().record(c.first_changed);
        std::vector<std::string> yielded;
        while (next()) yielded.push_back(search_.found_name());
        EXPECT_EQ(yielded, c.yielded_after_first);
    }
}

TEST(LiteralFilespec, HasNoWildcardWhereTheSearchTakesOne) {
    const struct {
        std::string_view filespec;
        bool literal;
    } cases[] = {
        {"a.txt", true},
        {"A.TXT", true},
        {".profile", true},
        {"sub/a.txt", true},
        {"./a.txt", true},
        {"/etc/hosts", true},
        {"sub/", true},
        {"", true},
        {"*.txt", false},
        {"?.txt", false},
        {"a?", false},
        {"sub/*", false},
        // Only the name pattern holds wildcards: elsewhere they are
        // ordinary characters of a directory's name.
        {"s*b/a.txt", true},
        {"s?b/a.txt", true},
        {"*/a.txt", true},
        {"***/a.txt", true},
        {"a**/a.txt", true},
        {"**a/a.txt", true},
        // A `**` component searches a tree.
        {"**/Makefile", false},
        {"src/**/main.c", false},
        {"src/**/", false},
        {"a/b/**/c/d.txt", false},
        {"**", false},
        // Backslash and colon are ordinary characters.
        {"a\\*.txt", false},
        {"c:a.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filespec));
        EXPECT_EQ(is_literal_filespec(c.filespec), c.literal);
    }
}

}  // namespace
}  // namespace tvx::search
