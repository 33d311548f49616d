// The sync of each directory that received a commit, after the last
// commit before a summary line that counts it: exactly once per directory
// and summary (once per filespec where each filespec has a summary of its
// own, once before the run's summary where several filespecs replace),
// never for a directory without a commit; a failure of it prints its
// line, naming the directory as it prefixes the names, and the run goes
// on to end with 1.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

struct sync_row {
    std::string name{};
    std::vector<e2e::entry> files_before{};
    std::vector<std::string> args{};
    std::string rules{};  // more rules for the shim, besides the watch on every sync
    std::string expected_stdout{};
    int status = 0;
    std::vector<e2e::entry> files_after{};
    // The directories synced, in order, as paths below the run's directory.
    std::vector<std::string> synced{};
};

void PrintTo(const sync_row& row, std::ostream* os) { *os << row.name; }

e2e::entry file(std::string name, std::string bytes) { return {.name = std::move(name), .bytes = std::move(bytes)}; }

std::string summary(int files, const std::string& filespec) {
    return "\n\n<< a >> replaced with << b >> in << " + std::to_string(files) + " >> files\n     for file pattern < " +
           filespec + " >.\n";
}

std::string changed(const std::string& name) { return "\nReplacing << a >> with << b >> in << " + name + " >> 1 TIME"; }

const sync_row rows[] = {
    {.name = "OncePerDirectoryBeforeTheSummary",
     // Commits in d and d/e/f (none in d/e), and in d again under the last
     // filespec. Several filespecs that replace share the run's summary:
     // each directory is synced once, before it.
     .files_before = {file("d/a.txt", "xax"), file("d/c.txt", "xax"), file("d/e/x.txt", "xyz"),
                      file("d/e/f/y.txt", "xax"), file("d/g.log", "xax")},
     .args = {"a", "b", "d/*.txt", "d/e/*.txt", "d/e/f/*.txt", "d/*.log"},
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >." + changed("d/a.txt") + changed("d/c.txt") +
                        "\nProcessing file pattern < D/E/*.TXT >.\nProcessing file pattern < D/E/F/*.TXT >." +
                        changed("d/e/f/y.txt") + "\nProcessing file pattern < D/*.LOG >." + changed("d/g.log") +
                        "\n\n<< a >> replaced with << b >> in << 4 >> files.\n",
     .files_after = {file("d/a.txt", "xbx"), file("d/c.txt", "xbx"), file("d/e/x.txt", "xyz"),
                     file("d/e/f/y.txt", "xbx"), file("d/g.log", "xbx")},
     .synced = {"d", "d/e/f"}},
    {.name = "OncePerDirectoryAndFilespecWhenDeleting",
     // Deleting, each filespec has a summary of its own: the directories
     // its commits went to are synced before it, d once more for the last.
     .files_before = {file("d/a.txt", "xax"), file("d/e/f/y.txt", "xax"), file("d/g.log", "xax")},
     .args = {"a", "\x04", "d/*.txt", "d/e/f/*.txt", "d/*.log"},
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >.\nDeleting << a >> in << d/a.txt >> 1 TIME"
                        "\n\n<< a >> deleted in << 1 >> files\n     for file pattern < D/*.TXT >.\n"
                        "\nProcessing file pattern < D/E/F/*.TXT >.\nDeleting << a >> in << d/e/f/y.txt >> 1 TIME"
                        "\n\n<< a >> deleted in << 1 >> files\n     for file pattern < D/E/F/*.TXT >.\n"
                        "\nProcessing file pattern < D/*.LOG >.\nDeleting << a >> in << d/g.log >> 1 TIME"
                        "\n\n<< a >> deleted in << 1 >> files\n     for file pattern < D/*.LOG >.\n",
     .files_after = {file("d/a.txt", "xx"), file("d/e/f/y.txt", "xx"), file("d/g.log", "xx")},
     .synced = {"d", "d/e/f", "d"}},
    {.name = "NoneWithoutACommit",
     .files_before = {file("a.txt", "xyz"), file("d/b.txt", "xax")},
     .args = {"a", "b", "*.txt", "d/*.txt"},
     // The swap of d/b.txt fails: its directory received no commit.
     .rules = "exchange:1:EBUSY",
     .expected_stdout = "\nProcessing file pattern < *.TXT >.\nProcessing file pattern < D/*.TXT >."
                        "\nReplacing << a >> with << b >> in << d/b.txt >>"
                        "\n\nERROR: << Device or resource busy >> while re-naming work file: d/TVX?????.TMP to "
                        "original file name: d/b.txt.\n\n"
                        "\nFILE: d/b.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files.\n",
     .status = 1,
     .files_after = {file("a.txt", "xyz"), file("d/b.txt", "xax")},
     .synced = {}},
    {.name = "CurrentDirectoryFails",
     // The two work files are synced first, then the directory.
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "fsync:3:EIO",
     .expected_stdout = "\nProcessing file pattern < *.TXT >." + changed("a.txt") + changed("b.txt") +
                        "\n\nERROR: << Input/output error >> while syncing directory ..\n" + summary(2, "*.TXT"),
     .status = 1,
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xbx")},
     .synced = {"."}},
    {.name = "SubdirectoryFails",
     .files_before = {file("d/a.txt", "xax")},
     .args = {"a", "b", "d/*.txt"},
     .rules = "fsync:2:ENOSPC",
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >." + changed("d/a.txt") +
                        "\n\nERROR: << No space left on device >> while syncing directory d.\n" +
                        summary(1, "D/*.TXT"),
     .status = 1,
     .files_after = {file("d/a.txt", "xbx")},
     .synced = {"d"}},
    {.name = "NestedDirectoryFails",
     .files_before = {file("d/e/f/a.txt", "xax"), file("d/e/f/c.txt", "xax")},
     .args = {"a", "b", "d/e/f/*.txt"},
     .rules = "fsync:3:EIO",
     .expected_stdout = "\nProcessing file pattern < D/E/F/*.TXT >." + changed("d/e/f/a.txt") +
                        changed("d/e/f/c.txt") + "\n\nERROR: << Input/output error >> while syncing directory d/e/f.\n" +
                        summary(2, "D/E/F/*.TXT"),
     .status = 1,
     .files_after = {file("d/e/f/a.txt", "xbx"), file("d/e/f/c.txt", "xbx")},
     .synced = {"d/e/f"}},
    {.name = "TheRunGoesOnAfterAFailure",
     // Both filespecs share the run's summary: both directories are synced
     // before it, and the failure of the first is reported there.
     .files_before = {file("d/a.txt", "xax"), file("e/a.txt", "xax")},
     .args = {"a", "b", "d/*.txt", "e/*.txt"},
     .rules = "fsync:1:EIO:d",
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >." + changed("d/a.txt") +
                        "\nProcessing file pattern < E/*.TXT >." + changed("e/a.txt") +
                        "\n\nERROR: << Input/output error >> while syncing directory d.\n"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files.\n",
     .status = 1,
     .files_after = {file("d/a.txt", "xbx"), file("e/a.txt", "xbx")},
     .synced = {"d", "e"}},
    {.name = "BeforeTheSummaryOfAStop",
     // d/a.txt waits past its filespec; the next file's write-out stops the
     // run: d/a.txt is committed first, and its directory's failing sync is
     // told right before the summary, after the stop's own lines.
     .files_before = {file("d/a.txt", "xax"), file("e/b.txt", "xax")},
     .args = {"a", "b", "d/*.txt", "e/*.txt"},
     .rules = "fsync:1:EIO:d;write:2+:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >." + changed("d/a.txt") +
                        "\nProcessing file pattern < E/*.TXT >.\nReplacing << a >> with << b >> in << e/b.txt >>"
                        "\n\nERROR: << No space left on device >> while writing out work file e/TVX?????.TMP.\n"
                        "\nFILE: e/b.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\nERROR: << Input/output error >> while syncing directory d.\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files.\n",
     .status = 1,
     .files_after = {file("d/a.txt", "xbx"), file("e/b.txt", "xax")},
     .synced = {"d"}},
};

class DirectorySync : public testing::TestWithParam<sync_row> {};

TEST_P(DirectorySync, AfterTheLastCommitOfAFilespec) {
    const sync_row& c = GetParam();
    std::filesystem::path dir;
    shim_watch watch({});
    std::vector<std::string> env = shim_env("fsync:1+:announce;" + c.rules);
    for (std::string& e : watch.env()) env.push_back(std::move(e));
    e2e::check_row({
        .name = c.name,
        .files_before = c.files_before,
        .args = c.args,
        .stdin_from = e2e::stdin_source::dev_null,
        .env = env,
        .prepare = [&](const std::filesystem::path& d) { dir = d; },
        .expected_stdout = c.expected_stdout,
        .expected_exit = e2e::exits_with(c.status),
        .files_after = c.files_after,
    });
    std::vector<announcement> seen = watch.finish();
    if (IsSkipped() || HasFatalFailure()) return;
    // The syncs of directories, not of work files, as paths below the
    // run's directory; a failing one is announced too.
    std::vector<std::string> synced;
    for (const announcement& a : seen) {
        if (a.name.ends_with(".TMP")) continue;
        if (a.name == dir.string()) {
            synced.push_back(".");
        } else if (a.name.starts_with(dir.string() + "/")) {
            synced.push_back(a.name.substr(dir.string().size() + 1));
        } else {
            ADD_FAILURE() << "a sync of " << a.name << ", outside the run's directory";
        }
    }
    EXPECT_EQ(synced, c.synced);
}

INSTANTIATE_TEST_SUITE_P(Directories, DirectorySync, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<sync_row>& info) { return info.param.name; });

}  // namespace
}  // namespace tvx::faults
