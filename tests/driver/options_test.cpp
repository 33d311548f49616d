// The options of the command line, read as the run reads them: which
// leading arguments are options, where they end, what each sets, and the
// one line that tells a usage mistake.
#include "driver/options.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tvx::driver {
namespace {

struct options_case {
    std::string name;
    std::vector<std::string> args;  // after the program
    bool diff = false;
    bool keep_going = false;
    std::optional<unsigned> jobs{};
    int operands_at = 1;            // the target's place, counting the program
    std::optional<std::string> mistake{};
};

const options_case cases[] = {
    {.name = "none", .args = {"a", "b", "*.txt"}},
    {.name = "diff", .args = {"--diff", "a", "b", "*.txt"}, .diff = true, .operands_at = 2},
    {.name = "all_three",
     .args = {"--keep-going", "--jobs=7", "--diff", "a", "b", "f"},
     .diff = true,
     .keep_going = true,
     .jobs = 7,
     .operands_at = 4},
    {.name = "jobs_at_its_ends", .args = {"--jobs=1", "--", "x"}, .jobs = 1, .operands_at = 3},
    {.name = "jobs_256", .args = {"--jobs=256", "a"}, .jobs = 256, .operands_at = 2},
    // `--` ends the options and is dropped; what follows is taken as typed.
    {.name = "double_dash_ends_them", .args = {"--", "--diff", "b", "f"}, .operands_at = 2},
    {.name = "double_dash_alone", .args = {"--"}, .operands_at = 2},
    {.name = "a_later_double_dash_is_an_argument", .args = {"--diff", "a", "--", "f"}, .diff = true, .operands_at = 2},
    // The first argument that is no option ends them: the rest are
    // arguments whatever they begin with.
    {.name = "options_only_lead", .args = {"a", "--diff", "f"}},
    // A single dash never starts one.
    {.name = "single_dash", .args = {"-n", "--diff", "f"}},
    {.name = "dash_alone", .args = {"-", "b", "f"}},
    {.name = "unknown",
     .args = {"--bogus", "a", "b", "f"},
     .mistake = "tvx: --bogus: unknown option (a target that begins with -- goes after --)\n"},
    {.name = "a_value_for_diff",
     .args = {"--diff=yes", "a"},
     .mistake = "tvx: --diff=yes: unknown option (a target that begins with -- goes after --)\n"},
    {.name = "help_among_others",
     .args = {"--help", "a", "b", "f"},
     .mistake = "tvx: --help: unknown option (a target that begins with -- goes after --)\n"},
    {.name = "given_twice", .args = {"--diff", "--keep-going", "--diff", "a"}, .mistake = "tvx: --diff: given twice\n"},
    {.name = "jobs_twice", .args = {"--jobs=2", "--jobs=2", "a"}, .mistake = "tvx: --jobs=2: given twice\n"},
    {.name = "jobs_without_a_value", .args = {"--jobs", "2", "a"}, .mistake = "tvx: --jobs: needs a number from 1 to 256\n"},
    {.name = "jobs_empty", .args = {"--jobs=", "a"}, .mistake = "tvx: --jobs=: needs a number from 1 to 256\n"},
    {.name = "jobs_0", .args = {"--jobs=0", "a"}, .mistake = "tvx: --jobs=0: needs a number from 1 to 256\n"},
    {.name = "jobs_257", .args = {"--jobs=257", "a"}, .mistake = "tvx: --jobs=257: needs a number from 1 to 256\n"},
    {.name = "jobs_signed", .args = {"--jobs=+3", "a"}, .mistake = "tvx: --jobs=+3: needs a number from 1 to 256\n"},
    {.name = "jobs_huge", .args = {"--jobs=99999999999", "a"},
     .mistake = "tvx: --jobs=99999999999: needs a number from 1 to 256\n"},
};

TEST(ReadOptions, Cases) {
    for (const options_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "tvx");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        options_read read = read_options(static_cast<int>(args.size()), argv.data());
        EXPECT_EQ(read.mistake, c.mistake);
        if (c.mistake) continue;
        EXPECT_EQ(read.options.diff, c.diff);
        EXPECT_EQ(read.options.keep_going, c.keep_going);
        EXPECT_EQ(read.options.jobs, c.jobs);
        EXPECT_EQ(read.operands_at, c.operands_at);
    }
}

}  // namespace
}  // namespace tvx::driver
