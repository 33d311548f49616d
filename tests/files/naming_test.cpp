// The names of the file in process, its work file and its backup name, and
// the record of the first file changed under a file specification, driven
// through the search of a real directory.
#include "files/naming.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/pattern_search.hpp"
#include "state/file_names.hpp"
#include "support/temp_dir.hpp"

namespace tvx::files {
namespace {

using state::clear_pattern_names;
using state::names;

class FileNames : public ::testing::Test {
protected:
    FileNames() : here_(dir_.path()) {
        names = {};
        dir_.make_dir("sub");
        dir_.make_dir("sub/deep");
        for (const char* f : {"a.txt", "b.txt", "c.txt", "d.dat", "sub/x.txt", "sub/y.txt", "sub/deep/q.txt"}) {
            dir_.write_file(f, "x");
        }
    }
    ~FileNames() override { names = {}; }

    // Starts the search as the pattern loop does, on a writable copy.
    bool start(std::string filespec) {
        filespec_.assign(filespec.begin(), filespec.end());
        filespec_.push_back('\0');
        return start_pattern_search(filespec_.data());
    }
    std::string filespec() const { return filespec_.data(); }

    static bool has_temp_form(const std::string& name) {
        if (name.size() != 12 || name.substr(0, 3) != "TVX" || name.substr(8) != ".TMP") return false;
        for (std::size_t i = 3; i < 8; ++i) {
            char c = name[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        }
        return true;
    }

    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    test::temp_dir dir_;
    test::scoped_chdir here_;
    std::vector<char> filespec_;
};

TEST_F(FileNames, StartUpperCasesTheFilespecAndKeepsTheDirectoryAsTyped) {
    struct start_case {
        std::string typed, shown, pattern_dir, first;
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
        EXPECT_EQ(names.pattern_dir, c.pattern_dir);
        EXPECT_EQ(found_name(), c.first);
    }
    EXPECT_FALSE(start("SUB/*.txt"));
    EXPECT_EQ(filespec(), "SUB/*.TXT");
    EXPECT_FALSE(start("sub/"));
    EXPECT_FALSE(start("missing/*"));
}

TEST_F(FileNames, BuildFileNames) {
    struct build_case {
        std::string filespec;
        std::vector<std::string> orig_names;  // for each file found, in order
        std::string prefix;
    };
    const build_case cases[] = {
        {"*.txt", {"a.txt", "b.txt", "c.txt"}, ""},
        {"D.DAT", {"d.dat"}, ""},
        {"sub/*", {"sub/x.txt", "sub/y.txt"}, "sub/"},
        {"sub/deep/*.*", {"sub/deep/q.txt"}, "sub/deep/"},
        {dir_.path() + "/sub/x*", {dir_.path() + "/sub/x.txt"}, dir_.path() + "/sub/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filespec);
        std::vector<std::string> orig_names;
        for (bool found = start(c.filespec); found; found = find_next_file()) {
            build_file_names();
            orig_names.push_back(names.orig_name);
            EXPECT_EQ(names.work_name, c.prefix);
            EXPECT_EQ(names.backup_name, c.prefix);
        }
        EXPECT_EQ(orig_names, c.orig_names);
    }
}

TEST_F(FileNames, AddTempNames) {
    for (const std::string& filespec : {std::string("a.txt"), std::string("sub/x.txt"), dir_.path() + "/sub/deep/*"}) {
        SCOPED_TRACE(filespec);
        ASSERT_TRUE(start(filespec));
        build_file_names();
        std::string prefix = names.work_name;
        add_temp_names();
        EXPECT_TRUE(has_temp_form(names.work_tmp_name)) << names.work_tmp_name;
        EXPECT_TRUE(has_temp_form(names.backup_tmp_name)) << names.backup_tmp_name;
        EXPECT_NE(names.work_tmp_name, names.backup_tmp_name);
        EXPECT_EQ(names.work_name, prefix + names.work_tmp_name);
        EXPECT_EQ(names.backup_name, prefix + names.backup_tmp_name);
        EXPECT_FALSE(exists(names.work_name));
        EXPECT_FALSE(exists(names.backup_name));
        EXPECT_EQ(names.orig_name, prefix + found_name());
    }
}

// After a move back the work file stays on disk under the previous file's
// work name; once the next file's names are built, that work file is no
// longer the one the names tell of, and nothing may remove an entry under
// the new names before the new work file exists.
TEST_F(FileNames, BuildFileNamesStartsWithoutAWorkFile) {
    ASSERT_TRUE(start("sub/*.txt"));
    build_file_names();
    add_temp_names();
    names.work_file = state::work_file_state::named;
    ASSERT_TRUE(find_next_file());
    build_file_names();
    EXPECT_EQ(names.work_name, "sub/");
    EXPECT_EQ(names.work_file, state::work_file_state::none);
}

TEST_F(FileNames, RecordFirstChangedOnlyTheFirstTime) {
    ASSERT_TRUE(start("*.txt"));
    EXPECT_FALSE(names.first_changed_set);
    EXPECT_EQ(names.first_changed_name, "");
    ASSERT_TRUE(find_next_file());
    EXPECT_EQ(found_name(), "b.txt");
    record_first_changed();
    EXPECT_TRUE(names.first_changed_set);
    EXPECT_EQ(names.first_changed_name, "b.txt");
    record_first_changed();
    ASSERT_TRUE(find_next_file());
    EXPECT_EQ(found_name(), "c.txt");
    record_first_changed();
    EXPECT_EQ(names.first_changed_name, "b.txt");
}

TEST_F(FileNames, RecordsTheNameAsFoundWithoutTheDirectory) {
    ASSERT_TRUE(start("sub/X.TXT"));
    record_first_changed();
    EXPECT_EQ(names.first_changed_name, "x.txt");
}

// The guard skips the first changed file once, by its exact name, and only
// when one is recorded.
TEST_F(FileNames, FindNextFileSkipsTheFirstChangedFile) {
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
        EXPECT_EQ(found_name(), "a.txt");
        names.first_changed_set = c.set;
        names.first_changed_name = c.first_changed;
        std::vector<std::string> yielded;
        while (find_next_file()) yielded.push_back(found_name());
        EXPECT_EQ(yielded, c.yielded_after_first);
    }
}

TEST_F(FileNames, ClearPatternNamesEmptiesEverything) {
    ASSERT_TRUE(start("sub/*.txt"));
    build_file_names();
    add_temp_names();
    record_first_changed();
    ASSERT_FALSE(names.orig_name.empty());
    ASSERT_TRUE(names.first_changed_set);
    // As after a failed commit that left the work file on disk.
    names.work_file = state::work_file_state::named;
    clear_pattern_names();
    EXPECT_EQ(names.orig_name, "");
    EXPECT_EQ(names.work_name, "");
    EXPECT_EQ(names.backup_name, "");
    EXPECT_EQ(names.work_tmp_name, "");
    EXPECT_EQ(names.backup_tmp_name, "");
    EXPECT_EQ(names.first_changed_name, "");
    EXPECT_FALSE(names.first_changed_set);
    EXPECT_EQ(names.work_file, state::work_file_state::none);

    // The next file specification records its own first changed file.
    ASSERT_TRUE(start("*.txt"));
    record_first_changed();
    EXPECT_EQ(names.first_changed_name, "a.txt");
}

}  // namespace
}  // namespace tvx::files
