// The user's break request at each moment of a run, sent at an exact
// system call: the shim announces the call and holds it until the signal
// is on its way, so the moment is known without any waiting on time. Each
// row checks the sequence that moment calls for, where the files' contents
// are, and that the run ends by the signal.
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

struct break_row {
    std::string name{};
    std::vector<e2e::entry> files_before{};
    std::vector<std::string> args{};
    std::string rules{};
    std::vector<gate_step> steps{};
    std::string expected_stdout{};
    e2e::exit_expectation expected_exit{};
    std::vector<e2e::entry> files_after{};
    std::vector<std::string> kept{};
    // The announced call whose path is the temporary name that the output
    // shows, e.g. "unlink 1".
    std::string name_shown_from{};
};

void PrintTo(const break_row& row, std::ostream* os) { *os << row.name; }

e2e::entry file(std::string name, std::string bytes) { return {.name = std::move(name), .bytes = std::move(bytes)}; }

// Three reads of a buffer each; the only occurrence is in the first.
const std::string big = "a" + std::string(2 * build::buffer_size + 4'000, 'z');

const break_row rows[] = {
    // While a file is in process: the file keeps its contents, the work
    // file goes.
    {.name = "WhileReadingSigint",
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     .rules = "read:2:gate:big.txt",
     .steps = {{.call = "read 2", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    {.name = "WhileReadingSigterm",
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     .rules = "read:2:gate:big.txt",
     .steps = {{.call = "read 2", .signals = {SIGTERM}}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGTERM),
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    {.name = "WhileReadingSighup",
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     .rules = "read:2:gate:big.txt",
     .steps = {{.call = "read 2", .signals = {SIGHUP}}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGHUP),
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    {.name = "WhileReadingInDeleteMode",
     .files_before = {file("big.txt", big)},
     .args = {"a", "\x04", "big.txt"},
     .rules = "read:2:gate:big.txt",
     .steps = {{.call = "read 2", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nDeleting << a >> in << big.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> deleted in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    {.name = "SlowReadInterrupted",
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     .rules = "read:2:slow:big.txt",
     .steps = {{.call = "read 2", .signals = {SIGINT}, .release = false}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    {.name = "WhileWritingTheWorkFile",
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     .rules = "write:1:gate:TVX*.TMP",
     .steps = {{.call = "write 1", .signals = {SIGTERM}}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGTERM),
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    {.name = "SlowWriteInterrupted",
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     .rules = "write:1:slow:TVX*.TMP",
     .steps = {{.call = "write 1", .signals = {SIGHUP}, .release = false}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGHUP),
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    {.name = "SlowPrefixCopyInterrupted",
     // The occurrence ends a long unchanged prefix: the break comes while
     // it is copied, before the announcement.
     .files_before = {file("big.txt", std::string(40'000, 'z') + "a")},
     .args = {"a", "b", "big.txt"},
     .rules = "copy_file_range:1:slow:TVX*.TMP",
     .steps = {{.call = "copy_file_range 1", .signals = {SIGINT}, .release = false}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("big.txt", std::string(40'000, 'z') + "a")},
     .kept = {"big.txt"}},
    {.name = "WhileTheWorkFileIsSynced",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "fsync:1:gate",
     .steps = {{.call = "fsync 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    {.name = "RightAfterTheWorkFileIsCreated",
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     .rules = "create:1:gate",
     .steps = {{.call = "create 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    {.name = "DeleteFailsInsideTheBreak",
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     // A work file made under its name, where no unnamed one can be made.
     .rules = "create:1:EOPNOTSUPP;read:2:gate:big.txt;unlink:1:announce:TVX*.TMP;unlink:1:EBUSY:TVX*.TMP",
     .steps = {{.call = "read 2", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << Device or resource busy >> deleting work file: TVX?????.TMP.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("big.txt", big), file("TVX?????.TMP", "")},
     .kept = {"big.txt"},
     .name_shown_from = "unlink 1"},
    {.name = "CloseFailsInsideTheBreak",
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     .rules = "read:2:gate:big.txt;close:1:EIO:TVX*.TMP",
     .steps = {{.call = "read 2", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << Input/output error >> closing all open streams in 'close_files()'.\n\n"
                        "Aborting\n",
     .expected_exit = e2e::exits_with(1),
     // The sequence ends at once, but the unnamed work file went with its
     // descriptor.
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    {.name = "SecondRequestWaitsForTheCleanUp",
     // As `timeout` does it: the program, then its whole group. The second
     // request waits until the work file is gone and the lines are out;
     // the run then ends by the first.
     .files_before = {file("big.txt", big)},
     .args = {"a", "b", "big.txt"},
     .rules = "create:1:EOPNOTSUPP;read:2:gate:big.txt;unlink:1:gate:TVX*.TMP",
     .steps = {{.call = "read 2", .signals = {SIGINT}}, {.call = "unlink 1", .signals = {SIGTERM}}},
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("big.txt", big)},
     .kept = {"big.txt"}},
    // The second request comes after the first was recorded but before the
    // program looked: the owner and the mode are carried with no look
    // between them. The first request still decides how the run ends.
    {.name = "SecondRequestBeforeTheLook",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "fchown:1:gate;fchmod:1:gate",
     .steps = {{.call = "fchown 1", .signals = {SIGINT}}, {.call = "fchmod 1", .signals = {SIGTERM}}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},

    // While the next file is opened, before its work file exists: the
    // work name is the directory prefix alone.
    {.name = "AtTheOpenOfTheFirstFile",
     .files_before = {file("d/a.txt", "xax")},
     .args = {"a", "b", "d/*.txt"},
     .rules = "open:1:gate:a.txt",
     .steps = {{.call = "open 1", .signals = {SIGHUP}}},
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >."
                        "\n\nERROR: << No such file or directory >> deleting work file: d/.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: d/a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < D/*.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGHUP),
     .files_after = {file("d/a.txt", "xax")},
     .kept = {"d/a.txt"}},
    {.name = "AtTheOpenOfTheNextFile",
     .files_before = {file("d/a.txt", "xax"), file("d/b.txt", "xax")},
     .args = {"a", "b", "d/*.txt"},
     .rules = "open:1:gate:b.txt",
     .steps = {{.call = "open 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >."
                        "\nReplacing << a >> with << b >> in << d/a.txt >> 1 TIME"
                        "\n\nERROR: << No such file or directory >> deleting work file: d/.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: d/b.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < D/*.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("d/a.txt", "xbx"), file("d/b.txt", "xax")},
     .kept = {"d/b.txt"}},

    // At the end of a file without an occurrence: it is still in process
    // and has no work file, so there is nothing to remove and nothing to
    // say of it.
    {.name = "AsAFileWithoutOccurrenceIsClosed",
     .files_before = {file("a.txt", "xyz"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "close:1:gate:a.txt",
     .steps = {{.call = "close 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < *.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xyz"), file("b.txt", "xax")},
     .kept = {"a.txt", "b.txt"}},

    // Between two file specifications: no names at all.
    // A break at the next file while d/a.txt waits past its filespec: the
    // waiting file is committed first, and its directory's failing sync is
    // told right before the summary, after the break's own lines.
    {.name = "SyncFailureBeforeTheSummary",
     .files_before = {file("d/a.txt", "xax"), file("e/b.txt", "xax")},
     .args = {"a", "b", "d/*.txt", "e/*.txt"},
     .rules = "fsync:1:EIO:d;read:1:gate:b.txt",
     .steps = {{.call = "read 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >."
                        "\nReplacing << a >> with << b >> in << d/a.txt >> 1 TIME"
                        "\nProcessing file pattern < E/*.TXT >."
                        "\nProgram terminated by user.\n"
                        "\nFILE: e/b.txt was in process but un-modified.\n\n"
                        "\n\nERROR: << Input/output error >> while syncing directory d.\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("d/a.txt", "xbx"), file("e/b.txt", "xax")},
     .kept = {"e/b.txt"}},
    // After the last summary, as the directory of the last filespec is let
    // go: nothing is left to interrupt, nothing more is printed, and the
    // program ends by the signal.
    {.name = "AfterTheLastSummary",
     .files_before = {file("d/a.txt", "xax")},
     .args = {"a", "b", "d/*.txt"},
     // The first close of d is its sync's; the second lets it go.
     .rules = "close:2:gate:d",
     .steps = {{.call = "close 2", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >."
                        "\nReplacing << a >> with << b >> in << d/a.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < D/*.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("d/a.txt", "xbx")}},
    // The summary's line itself, as it is written: the same.
    {.name = "DuringTheLastSummary",
     .files_before = {file("d/a.txt", "xax")},
     .args = {"a", "b", "d/*.txt"},
     .rules = "write:4:gate:#1",
     .steps = {{.call = "write 4", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < D/*.TXT >."
                        "\nReplacing << a >> with << b >> in << d/a.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < D/*.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("d/a.txt", "xbx")}},
    {.name = "AfterTheLastOfTwoSummaries",
     .files_before = {file("x.txt", "xax"), file("d/y.log", "xax")},
     .args = {"a", "b", "x.txt", "d/*.log"},
     .rules = "close:2:gate:d",
     .steps = {{.call = "close 2", .signals = {SIGTERM}}},
     .expected_stdout = "\nProcessing file pattern < X.TXT >."
                        "\nReplacing << a >> with << b >> in << x.txt >> 1 TIME"
                        "\nProcessing file pattern < D/*.LOG >."
                        "\nReplacing << a >> with << b >> in << d/y.log >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files.\n",
     .expected_exit = e2e::dies_by(SIGTERM),
     .files_after = {file("x.txt", "xbx"), file("d/y.log", "xbx")}},
    {.name = "BetweenTwoFileSpecifications",
     .files_before = {file("x.txt", "xax"), file("y.log", "xax")},
     .args = {"a", "b", "x.txt", "*.log"},
     .rules = "opendir:1:gate",
     .steps = {{.call = "opendir 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < X.TXT >."
                        "\nReplacing << a >> with << b >> in << x.txt >> 1 TIME"
                        "\n\nERROR: << No such file or directory >> deleting work file: .\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE:  was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("x.txt", "xbx"), file("y.log", "xax")},
     .kept = {"y.log"}},

    // During the commit the request waits: the file is committed and
    // counted, and the sequence names that file, as between two files.
    {.name = "DuringTheSwap",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:1:gate",
     .steps = {{.call = "exchange 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\nERROR: << No such file or directory >> deleting work file: TVX?????.TMP.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xax")},
     .kept = {"b.txt"},
     .name_shown_from = "exchange 1"},
    {.name = "DuringTheOldContentsDeletion",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "unlink:1:gate:TVX*.TMP",
     .steps = {{.call = "unlink 1", .signals = {SIGHUP}}},
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\nERROR: << No such file or directory >> deleting work file: TVX?????.TMP.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGHUP),
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xax")},
     .kept = {"b.txt"},
     .name_shown_from = "unlink 1"},
    // The same where no swap can be made: the work file is renamed over the
    // file's name.
    {.name = "DuringTheRenameOverTheFile",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:1+:EINVAL;rename:1:gate",
     .steps = {{.call = "rename 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\nERROR: << No such file or directory >> deleting work file: TVX?????.TMP.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xax")},
     .kept = {"b.txt"},
     .name_shown_from = "rename 1"},
    {.name = "DuringARenameOverTheFileThatFails",
     // The swap's failure goes on to its lines and the deletion of the work
     // file; the request is acted on after them, with nothing left to
     // remove.
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:1+:EINVAL;rename:1:gate;rename:1:EBUSY",
     .steps = {{.call = "rename 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Device or resource busy >> while re-naming work file: TVX?????.TMP to "
                        "original file name: a.txt.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < *.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xax"), file("b.txt", "xax")},
     .kept = {"a.txt", "b.txt"}},
    // Files that wait for their commit while the next ones are read: a
    // request that comes while a file behind them is at work is acted on
    // at that file, as in a run committing each file at once: the waiting
    // files ahead are committed first, and the file it came to is not.
    {.name = "AsTheLastFileGetsItsAttributes",
     // The look at the file for its attributes: its work file is complete,
     // but not synced, where the next look comes.
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "stat:4:gate:b.txt",
     .steps = {{.call = "stat 4", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << b.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: b.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xax")},
     .kept = {"b.txt"}},
    {.name = "AsALargeFileBehindAWaitingOneGetsItsAttributes",
     // Too large to wait: the waiting file is committed before it, and
     // the request waits for that commit.
     .files_before = {file("a.txt", "xax"), file("c.txt", "a" + std::string((4 << 20) + 1, 'z'))},
     .args = {"a", "b", "*.txt"},
     .rules = "stat:4:gate:c.txt",
     .steps = {{.call = "stat 4", .signals = {SIGTERM}}},
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << c.txt >>"
                        "\nProgram terminated by user.\n"
                        "\nFILE: c.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGTERM),
     .files_after = {file("a.txt", "xbx"), file("c.txt", "a" + std::string((4 << 20) + 1, 'z'))},
     .kept = {"c.txt"}},
    {.name = "AsANamedWorkFileIsDrawnBehindAWaitingOne",
     // The second work file must be made under its name: the waiting file
     // is committed before it is made.
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "create:2:EOPNOTSUPP:TVX#####.TMP;stat:3:gate:TVX*.TMP",
     .steps = {{.call = "stat 3", .signals = {SIGHUP}}},
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nProgram terminated by user.\n"
                        "\nFILE: b.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGHUP),
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xax")},
     .kept = {"b.txt"}},
    {.name = "AtTheSecondOpenOfAWaitingFile",
     // A later filespec finds the waiting file again: it is committed
     // before it is read again.
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt", "a.txt"},
     .rules = "open:3:gate:a.txt",
     .steps = {{.call = "open 3", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << No such file or directory >> deleting work file: .\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xbx")}},
    {.name = "DuringTheCommitOfAFileOfAnEarlierFileSpecification",
     // The file waits for its commit until the last filespec has been
     // searched; the break is that of the first filespec, which has no
     // summary of its own.
     .files_before = {file("a.txt", "xax"), file("b.txt", "xyz")},
     .args = {"a", "b", "a.txt", "b.txt"},
     .rules = "exchange:1:gate",
     .steps = {{.call = "exchange 1", .signals = {SIGINT}}},
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\nERROR: << No such file or directory >> deleting work file: TVX?????.TMP.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xyz")},
     .kept = {"b.txt"}},
    {.name = "TwoRequestsDuringTheCommit",
     // Both are let in together once the commit is done: each reaches the
     // handler before the program looks, and the sequence runs once.
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:1:gate",
     .steps = {{.call = "exchange 1", .signals = {SIGINT, SIGTERM}}},
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\nERROR: << No such file or directory >> deleting work file: TVX?????.TMP.\n\n"
                        "\nProgram terminated by user.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .expected_exit = e2e::dies_by(SIGINT),
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xax")},
     .kept = {"b.txt"}},
};

class UserBreak : public testing::TestWithParam<break_row> {};

TEST_P(UserBreak, AtItsMoment) {
    const break_row& c = GetParam();
    watched_run run = run_watched_row({c.name, c.files_before, c.args, c.rules, c.steps, c.expected_stdout,
                                       c.expected_exit, c.files_after, c.kept});
    if (!run.checked) return;
    const std::vector<announcement>& seen = run.seen;
    const e2e::run_result& result = run.result;
    if (!c.name_shown_from.empty()) {
        auto it = std::find_if(seen.begin(), seen.end(),
                               [&](const announcement& a) { return a.call == c.name_shown_from; });
        ASSERT_NE(it, seen.end()) << "the program never reached " << c.name_shown_from;
        std::string shown = it->name.substr(it->name.rfind('/') + 1);
        EXPECT_NE(result.raw_stdout.find(shown), std::string::npos)
            << "the output does not name " << shown << ", the path of " << c.name_shown_from;
    }
}

std::string row_name(const testing::TestParamInfo<break_row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Moments, UserBreak, testing::ValuesIn(rows), row_name);

}  // namespace
}  // namespace tvx::faults
