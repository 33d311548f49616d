// A run that keeps going: each failure that concerns one file is reported
// with its line, the file named as unchanged (and the disk notice where the
// stop has it), and the run goes on with the next file; the summary counts
// what was changed, and the run ends with status 1. The same rows run with
// commits in groups and with every file committed at once, which must give
// the same output and the same files. The failures that end a run still
// end this one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

e2e::entry file(std::string name, std::string bytes, std::optional<mode_t> mode = std::nullopt) {
    return {.name = std::move(name), .bytes = std::move(bytes), .mode = mode};
}

std::string changed(const std::string& name) { return "\nReplacing << a >> with << b >> in << " + name + " >> 1 TIME"; }
std::string announced(const std::string& name) { return "\nReplacing << a >> with << b >> in << " + name + " >>"; }
const std::string unchanged_b = "\nFILE: b.txt was in process but un-modified.\n\n";
const std::string disk_notice = "\n(Probably out of disk space.)\n";

struct keep_going_row {
    std::string name{};
    std::string rules{};
    // What b.txt, the file that fails, prints between a.txt's lines and
    // c.txt's.
    std::string lines_of_b{};
    mode_t mode_of_b = 0644;
};

// a.txt, b.txt and c.txt each hold one occurrence; b.txt fails.
const keep_going_row rows[] = {
    {.name = "TheOpenFails",
     .rules = "open:1:EACCES:b.txt",
     .lines_of_b = "\n\nERROR: << Permission denied >> while getting file handle for b.txt.\n\n" + unchanged_b},
    {.name = "TheUpdateCheckRefusesAReadOnlyFile",
     .lines_of_b = "\n\nERROR: << Permission denied >> while getting file handle for b.txt.\n\n" + unchanged_b,
     .mode_of_b = 0444},
    {.name = "TheWorkFileCannotBeMade",
     .rules = "create:2:EIO",
     .lines_of_b = "\n\nERROR: << Input/output error >> while getting file handle for work file TVX?????.TMP.\n"
                   "Aborting!\n" +
                   unchanged_b},
    {.name = "AReadFails",
     .rules = "read:1:EIO:b.txt",
     .lines_of_b = "\n\nERROR: << Input/output error >> while reading file b.txt.\n" + unchanged_b},
    {.name = "TheWriteOutFails",
     .rules = "write:2:EIO:TVX*.TMP",
     .lines_of_b = announced("b.txt") +
                   "\n\nERROR: << Input/output error >> while writing out work file TVX?????.TMP.\n" + unchanged_b +
                   disk_notice},
    {.name = "TheSyncFails",
     .rules = "fsync:2:EIO",
     .lines_of_b = announced("b.txt") +
                   "\n\nERROR: << Input/output error >> while writing out work file TVX?????.TMP.\n" + unchanged_b +
                   disk_notice},
    {.name = "TheIdentityCheckAtTheCommitFails",
     // The fifth look at b.txt is the commit's (the search's, the open's,
     // the update check's and the attributes' come first).
     .rules = "stat:5:EIO:b.txt",
     .lines_of_b = announced("b.txt") +
                   "\n\nERROR: << Stale file handle >> renaming the original file to the backup temp name: "
                   "TVX?????.TMP.\n\n" +
                   unchanged_b},
};

struct build {
    const char* name;
    std::string program;
};

class KeepGoing : public testing::TestWithParam<keep_going_row> {};

TEST_P(KeepGoing, ReportsTheFileAndGoesOn) {
    const keep_going_row& c = GetParam();
    const std::string expected = "\nProcessing file pattern < *.TXT >." + changed("a.txt") + c.lines_of_b +
                                 changed("c.txt") +
                                 "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < *.TXT >.\n";
    for (const build& b : {build{"in groups", e2e::default_program()}, build{"one at a time", TVX_ONE_AT_A_TIME}}) {
        SCOPED_TRACE(b.name);
        e2e::check_row({
            .name = c.name,
            .files_before = std::vector<e2e::entry>{file("a.txt", "xax"), file("b.txt", "xax", c.mode_of_b),
                                                    file("c.txt", "xax")},
            .args = {"--keep-going", "a", "b", "*.txt"},
            .stdin_from = e2e::stdin_source::dev_null,
            .env = c.rules.empty() ? std::vector<std::string>{} : shim_env(c.rules),
            .program = b.program,
            .expected_stdout = expected,
            .expected_exit = e2e::exits_with(1),
            .files_after = std::vector<e2e::entry>{file("a.txt", "xbx"), file("b.txt", "xax"), file("c.txt", "xbx")},
        });
    }
}

INSTANTIATE_TEST_SUITE_P(FileStops, KeepGoing, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<keep_going_row>& info) { return info.param.name; });

// The failures that do not concern one file alone still end the run, and
// so does a stop before the first file.
TEST(KeepGoingStops, StillEndTheRun) {
    e2e::check_row({
        .name = "closing_the_streams",
        .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
        .args = {"--keep-going", "a", "b", "*.txt"},
        .stdin_from = e2e::stdin_source::dev_null,
        // The input's close, once the work file is complete: its failure is
        // told after the commit, where the streams are closed.
        .env = shim_env("close:1:EIO:a.txt"),
        .program = TVX_ONE_AT_A_TIME,
        .expected_stdout = "\nProcessing file pattern < *.TXT >." + changed("a.txt") +
                           "\n\nERROR: << Input/output error >> closing all open streams in 'close_files()'."
                           "\n\nAborting\n",
        .expected_exit = e2e::exits_with(1),
        .files_after = std::vector<e2e::entry>{file("a.txt", "xbx"), file("b.txt", "xax")},
    });
    e2e::check_row({
        .name = "bad_hex",
        .files_before = {file("a.txt", "xax")},
        .args = {"--keep-going", "\\xZZ", "b", "*.txt"},
        .stdin_from = e2e::stdin_source::dev_null,
        .expected_stdout = "\n\nBAD HEX VALUE ENTERED -->  ZZ\n\nSyntax example: tvx '\\x5e' A MYFILE.TXT\n\n"
                           " This changes hex 5E to an ASCII 'A' in the file MYFILE.TXT.\n"
                           " You may mix ASCII characters with hex values but be sure to\n"
                           " use the \\x## syntax where ## is the hex number.\n",
        .expected_exit = e2e::exits_with(1),
    });
}

}  // namespace
}  // namespace tvx::faults
