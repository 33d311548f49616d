// Root edits files in a directory that another user can change: after the
// search, that user (nobody, here) moves the searched directory away and
// plants a link to a directory of root's in its place. Every later step
// of the rewrite goes through the directory the search read, so the run
// changes only the file it found (wherever its directory now lies) and
// never the root-only file behind the link, at whichever of its calls the
// link is planted.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

struct moment_row {
    std::string name;
    std::string rules;
    std::string call;
};

void PrintTo(const moment_row& row, std::ostream* os) { *os << row.name; }

const moment_row moments[] = {
    {"AtTheOpenOfTheFile", "open:1:gate:a.txt", "open 1"},
    {"AtTheCreateOfTheWorkFile", "create:1:gate", "create 1"},
    {"AtTheLinkOfTheWorkFile", "link:1:gate", "link 1"},
    {"AtTheSwap", "exchange:1:gate", "exchange 1"},
    // The first sync is the work file's, the second its directory's.
    {"AtTheSyncOfTheDirectory", "fsync:2:gate", "fsync 2"},
};

class PlantedLink : public testing::TestWithParam<moment_row> {};

TEST_P(PlantedLink, OnlyTheSearchedFileChanges) {
    const moment_row& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "planting a link as another user needs root";
    // The runs' directories are made there.
    if (auto why = nobody_cannot_reach(std::filesystem::temp_directory_path())) GTEST_SKIP() << *why;
    std::filesystem::path dir;
    std::string planted = "the link was never planted";
    shim_watch watch({{.call = c.call, .act = [&](const std::string&) {
                           const std::string d = (dir / "S/d").string();
                           planted = as_nobody([&] {
                               if (::rename((d + "/sub").c_str(), (d + "/sub.moved").c_str()) != 0) return -1;
                               return ::symlink("../../V", (d + "/sub").c_str());
                           });
                       }}});
    std::vector<std::string> env = shim_env(c.rules);
    for (std::string& e : watch.env()) env.push_back(std::move(e));
    e2e::run_result result;
    e2e::check_row(
        {
            .name = c.name,
            // S is sticky and open to all; S/d and S/d/sub are nobody's;
            // V is root's alone.
            .files_before = {{.name = "S", .kind = e2e::entry_kind::directory, .mode = 01777},
                             {.name = "S/d", .kind = e2e::entry_kind::directory},
                             {.name = "S/d/sub", .kind = e2e::entry_kind::directory},
                             {.name = "S/d/sub/a.txt", .bytes = "xax"},
                             {.name = "V", .kind = e2e::entry_kind::directory, .mode = 0700},
                             {.name = "V/a.txt", .bytes = "xax"}},
            .args = {"a", "b", "S/d/sub/*.txt"},
            .stdin_from = e2e::stdin_source::dev_null,
            .env = env,
            .prepare =
                [&](const std::filesystem::path& d) {
                    dir = d;
                    // nobody must reach S from the run's directory.
                    ::chmod(d.c_str(), 0755);
                    for (const char* mine : {"S/d", "S/d/sub"}) {
                        EXPECT_EQ(::chown((d / mine).c_str(), nobody, nogroup), 0) << mine << ": " << std::strerror(errno);
                    }
                    age_files(d);
                },
            .expected_stdout = "\nProcessing file pattern < S/D/SUB/*.TXT >."
                               "\nReplacing << a >> with << b >> in << S/d/sub/a.txt >> 1 TIME"
                               "\n\n<< a >> replaced with << b >> in << 1 >> files\n"
                               "     for file pattern < S/D/SUB/*.TXT >.\n",
            .expected_exit = e2e::exits_with(0),
            .files_after = std::vector<e2e::entry>{
                {.name = "S", .kind = e2e::entry_kind::directory, .mode = 01777},
                {.name = "S/d", .kind = e2e::entry_kind::directory},
                {.name = "S/d/sub", .bytes = "../../V", .kind = e2e::entry_kind::symlink},
                {.name = "S/d/sub.moved", .kind = e2e::entry_kind::directory},
                {.name = "S/d/sub.moved/a.txt", .bytes = "xbx"},
                {.name = "V", .kind = e2e::entry_kind::directory, .mode = 0700},
                {.name = "V/a.txt", .bytes = "xax"}},
        },
        &result);
    std::vector<announcement> seen = watch.finish();
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(planted, "");
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const announcement& a) { return a.call == c.call; }))
        << "the program never reached " << c.call;
    expect_untouched(result, {"V/a.txt"});
}

INSTANTIATE_TEST_SUITE_P(Moments, PlantedLink, testing::ValuesIn(moments),
                         [](const testing::TestParamInfo<moment_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tvx::faults
