// The rewrite of one file, in process, for the ways that come back to the
// pattern loop: a file without an occurrence is only read, a changed one
// is committed in place of its name, and what the console shows for each.
#include "driver/one_file.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/commits.hpp"
#include "driver/run_context.hpp"
#include "support/temp_dir.hpp"

namespace tvx::driver {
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

// What became of the file.
enum class rewrite_outcome { unchanged, changed };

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

class RewriteFile : public ::testing::Test {
protected:
    RewriteFile() : here_(dir_.path()) {}

    test::temp_dir dir_;
    test::scoped_chdir here_;
    // The command line the summary and the announcement would show.
    char program_[4] = "tvx", target_[7] = "needle", replacement_[4] = "pin";
    char* argv_[4] = {program_, target_, replacement_, nullptr};
};

TEST_F(RewriteFile, ComesBackWithWhatBecameOfTheFile) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write_file("f.txt", c.before, 0640);
        struct stat before {};
        ASSERT_EQ(stat("f.txt", &before), 0);
        char filespec[] = "f.txt";
        run_context run(3, argv_);
        run.counts.pattern_index = 3;
        ASSERT_EQ(run.search.start(filespec), search::found::file);
        begin_file(run);

        const engine::replacement_rule rule{c.target, c.replacement, c.delete_mode};
        std::string output;
        {
            captured_stdout console;
            rewrite_file_or_stop(run, rule);
            // A changed file may wait for its commit with the next ones:
            // the end of the filespec commits it.
            commit_waiting_or_stop(run);
            output = console.text();
        }
        rewrite_outcome outcome = run.counts.files_changed == 1 ? rewrite_outcome::changed : rewrite_outcome::unchanged;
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
        EXPECT_EQ(run.search.next(), search::found::nothing);
        clear_file_names(run);
    }
}

}  // namespace
}  // namespace tvx::driver
