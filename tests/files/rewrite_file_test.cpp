// The rewrite of one file, in process, for the ways that come back to the
// pattern loop: a file without an occurrence is only read, a changed one
// is committed in place of its name, and what the console shows for each.
#include "files/rewrite_file.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/commit_group.hpp"
#include "files/naming.hpp"
#include "files/pattern_search.hpp"
#include "state/file_names.hpp"
#include "support/temp_dir.hpp"

namespace tvx::files {
namespace {

using namespace std::string_literals;

// Standard output goes to a file for its lifetime; `text()` reads it.
class captured_stdout {
public:
    captured_stdout() : file_(std::tmpfile()), saved_(dup(STDOUT_FILENO)) {
        dup2(fileno(file_), STDOUT_FILENO);
    }
    ~captured_stdout() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

struct rewrite_case {
    std::string name, before, target, replacement;
    bool delete_mode;
    rewrite_outcome outcome;
    std::string after, output;
};

const rewrite_case cases[] = {
    {.name = "no_occurrence", .before = "no needle here", .target = "pin", .replacement = "x",
     .delete_mode = false, .outcome = rewrite_outcome::unchanged, .after = "no needle here", .output = ""},
    {.name = "one_occurrence", .before = "a needle", .target = "needle", .replacement = "pin",
     .delete_mode = false, .outcome = rewrite_outcome::changed, .after = "a pin",
     .output = "\nReplacing << needle >> with << pin >> in << f.txt >> 1 TIME"},
    {.name = "several_with_nul", .before = "a\0b\0c"s, .target = "\0"s, .replacement = "--",
     .delete_mode = false, .outcome = rewrite_outcome::changed, .after = "a--b--c",
     .output = "\nReplacing << needle >> with << pin >> in << f.txt >> 2 TIMES"},
    {.name = "delete_mode", .before = "xabyab", .target = "ab", .replacement = "",
     .delete_mode = true, .outcome = rewrite_outcome::changed, .after = "xy",
     .output = "\nDeleting << needle >> in << f.txt >> 2 TIMES"},
    // An empty file is read and left.
    {.name = "empty", .before = "", .target = "a", .replacement = "b",
     .delete_mode = false, .outcome = rewrite_outcome::unchanged, .after = "", .output = ""},
};

// What the group counted when it committed a file that waited.
rewrite_outcome counted = rewrite_outcome::unchanged;
void count(rewrite_outcome outcome) { counted = outcome; }

class RewriteFile : public ::testing::Test {
protected:
    RewriteFile() : here_(dir_.path()) { state::clear_pattern_names(); }
    ~RewriteFile() override { state::clear_pattern_names(); }

    test::temp_dir dir_;
    test::scoped_chdir here_;
    std::vector<unsigned char> in_ = std::vector<unsigned char>(4096);
    std::vector<unsigned char> out_ = std::vector<unsigned char>(4096);
};

TEST_F(RewriteFile, ComesBackWithWhatBecameOfTheFile) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write_file("f.txt", c.before, 0640);
        struct stat before {};
        ASSERT_EQ(stat("f.txt", &before), 0);
        char filespec[] = "f.txt";
        ASSERT_TRUE(start_pattern_search(filespec));
        build_file_names();

        const engine::replacement_rule rule{c.target, c.replacement, c.delete_mode};
        rewrite_outcome outcome;
        std::string output;
        {
            captured_stdout console;
            set_commit_counter(count);
            outcome = rewrite_file(rule, {"needle", "pin"}, {in_, out_});
            // A changed file may wait for its commit with the next ones:
            // the end of the filespec commits it.
            if (outcome == rewrite_outcome::waiting) {
                commit_waiting_files();
                outcome = counted;
            }
            output = console.text();
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(dir_.read_file("f.txt"), c.after);
        EXPECT_EQ(output, c.output);
        // Nothing else is left in the directory: no work file, no backup.
        EXPECT_EQ(dir_.entries(), std::vector<std::string>{"f.txt"});
        struct stat after {};
        ASSERT_EQ(stat("f.txt", &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        // An unchanged file is the same file; a changed one a new one.
        EXPECT_EQ(after.st_ino == before.st_ino, c.outcome == rewrite_outcome::unchanged);
        while (find_next_file()) {
        }
        state::clear_pattern_names();
    }
}

}  // namespace
}  // namespace tvx::files
