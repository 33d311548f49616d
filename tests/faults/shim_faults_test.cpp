// Every stop that a failing system call leads to, and the failures that let
// the run go on, made for real by the fault shim: the output, the way the
// run ends, and where the file's contents are afterwards.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

// Drives the program through single injected system-call failures and compares everything the run
// leaves behind. Each row travels one path: its files are made, the program runs on its arguments
// under its rules, and its output, exit status and remaining files are compared; then the files
// that had to stay as they were and the name of a leftover are looked at. Two tables feed one
// test, split by whether the failure stops the run. A second, smaller table shows that an
// unreadable rule ends the program at once, on which the meaning of the other rows rests.
struct fault_row {
    // Doubles as the last part of the googletest name through row_name, so it must be unique
    // within its table and hold nothing but letters and digits; a duplicate is refused when the
    // tests are registered, before one of them runs.
    std::string name{};
    // Made afresh for the row before the program starts. The mode of an entry counts as much as
    // its bytes: ReadOnlyFileStopsTheRun needs no rule at all, since its a.txt has mode 0444.
    std::vector<e2e::entry> files_before{};
    // The words after the program's name, in order: options, the text to find, its replacement,
    // then one or more file specifications. A pattern such as *.txt reaches the program
    // unexpanded, and the program prints it in capitals, which is why the expected text says *.TXT
    // while the files are listed in small letters.
    std::vector<std::string> args{};
    // Rules are separated by semicolons and read call:count:action, with an optional fourth part
    // that picks the calls: a file name, a pattern such as TVX*.TMP, #1 for descriptor 1, %2 for
    // the second work file. The count runs over the picked calls alone: fsync:1:EIO:%2 fails the
    // first sync of work file 2, though work file 1 was synced too. 1+ means the first and all
    // later ones. An action is an errno name, or short for a transfer that moves less than was
    // asked.
    std::string rules{};  // the shim's rules; empty: no shim
    std::string expected_stdout{};
    // The exit status, handed to e2e::exits_with. The default suits a run that was stopped, so
    // stop_rows leaves it out; a row for a run that ends well has to say 0, or it would expect a
    // failure.
    int status = 1;
    // Names and contents after the run. A temporary file left behind is listed as well, and its
    // bytes tell how far the run came: "" is a work file to which nothing was written yet, "xbx"
    // one that was complete but never took the file's name, and "xax" the old contents, left under
    // the work name after the swap.
    std::vector<e2e::entry> files_after{};
    // Files that must be the same inode with the same time stamps.
    std::vector<std::string> kept{};
    // The temporary file left behind is the one the output names.
    bool leftover_named = false;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// fault_row. Without it a failing row would be printed as the raw bytes of the struct, with
// addresses that change from run to run; the name is enough to find the row in its table.
void PrintTo(const fault_row& row, std::ostream* os) { *os << row.name; }

// Leaves the mode at the default of e2e::entry, so rows in which permission bits play no part do
// not repeat one. The unnamed namespace keeps this function apart from the one of the same name
// and signature in lost_output_test.cpp, which would otherwise clash at link time.
e2e::entry file(std::string name, std::string bytes) { return {.name = std::move(name), .bytes = std::move(bytes)}; }

// For rows whose outcome turns on the permission bits; the mode is written in octal, so the
// leading 0 matters. With 0444 the file could still be opened for reading, and the Permission
// denied that the row expects comes from the program's check that the file may be updated. With
// 0664 in both files_before and files_after, a row also demands that the bits come through the
// rewrite, or through its failure, unchanged.
e2e::entry file(std::string name, std::string bytes, mode_t mode) {
    return {.name = std::move(name), .bytes = std::move(bytes), .mode = mode};
}

// A file whose first buffer holds its only occurrence of "a", at the
// start, and which needs two more reads.
constexpr std::size_t over_a_buffer = build::buffer_size + 8'000;
// The size decides which message a failing write gives. A three-byte file is held back until the
// work file is written out, so write:1:ENOSPC is reported as "while writing out work file"
// (WriteOutFails); this one overflows a buffer while the search still runs, and the same rule is
// reported on the 'putc' line (WriteFailsNothingHeld). The occurrence at offset 0 makes sure that
// the "Replacing" line is out and the work file exists before read 2 can fail.
const std::string big_a_first = "a" + std::string(over_a_buffer, 'z');
const std::string big_b_first = "b" + std::string(over_a_buffer, 'z');
// Its only occurrence after an unchanged prefix longer than a buffer.
const std::string big_a_last = std::string(over_a_buffer, 'z') + "a";
// The occurrence lies at offset build::buffer_size + 8'000 with as much text again behind it, 2 *
// build::buffer_size + 16'001 bytes in all. One run thus goes through both ways into the work
// file: the copy of the unchanged prefix (copy_file_range, or pread and write in its place) and
// the plain reads and writes of the rest. Rows on short or interrupted transfers need both.
const std::string big_a_middle = std::string(over_a_buffer, 'z') + "a" + std::string(over_a_buffer, 'z');
// The contents expected after big_a_middle is rewritten. Target and replacement are one byte each,
// so the length stays the same and b stands at the very offset where a stood. As the filler is a
// single letter, bytes lost or doubled by a resumed transfer show in the length of the file or in
// the place of the b.
const std::string big_b_middle = std::string(over_a_buffer, 'z') + "b" + std::string(over_a_buffer, 'z');

// The sync of one file's work file, by the work file's number, however
// many threads the run syncs on: the files ahead are committed, those
// behind never touched.
fault_row second_work_file_sync_fails(std::string name, std::vector<std::string> options) {
    // The options have to stand ahead of the texts and the file specification. {"--jobs=7"} grows
    // into --jobs=7 a b *.txt, and an empty list into the plain a b *.txt; options was taken by
    // value, so its storage can be moved on instead of copied.
    std::vector<std::string> args = std::move(options);
    // Appends the target, the replacement and the file specification, in the order in which the
    // program reads them.
    for (const char* arg : {"a", "b", "*.txt"}) args.emplace_back(arg);
    // Only the name and the options differ between the rows made here, so the same output is
    // demanded whatever the number of jobs. Choosing the sync by work file and not by a plain
    // count is what makes that possible: threads may sync in any order, and directories are synced
    // too. Traced: a.txt is work file 1, is committed and counted, b.txt is work file 2 and fails,
    // c.txt is never reached; hence "<< 1 >> files", status 1 by default, and b.txt and c.txt
    // kept.
    return {.name = std::move(name),
            .files_before = {file("a.txt", "xax"), file("b.txt", "xax"), file("c.txt", "xax")},
            .args = std::move(args),
            .rules = "fsync:1:EIO:%2",
            .expected_stdout = "\nProcessing file pattern < *.TXT >."
                               "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                               "\nReplacing << a >> with << b >> in << b.txt >>"
                               "\n\nERROR: << Input/output error >> while writing out work file TVX?????.TMP.\n"
                               "\nFILE: b.txt was in process but un-modified.\n\n"
                               "\n(Probably out of disk space.)\n"
                               "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
            .files_after = {file("a.txt", "xbx"), file("b.txt", "xax"), file("c.txt", "xax")},
            .kept = {"b.txt", "c.txt"}};
}

// The rows follow a file's way through the program: open, work file, read, write, sync, close,
// commit. The number in the summary counts finished commits, not changed files: in
// OldContentsDeleteFails a.txt already holds "xbx", yet the summary says 0, as the old contents
// could not be deleted. A stop while closing streams prints no summary at all.
// LookAfterTheSwapFails has the old bytes back but no kept entry, because the file was renamed
// there and back. The array must stay below the big_ strings: objects of one source file are
// initialised from top to bottom, and the rows copy them.
const fault_row stop_rows[] = {
    // Opening the file in process.
    {.name = "OpenRefusedPermission",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "open:1:EACCES:a.txt",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for a.txt.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    {.name = "OpenRefusedBusy",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "open:1:EBUSY:a.txt",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Device or resource busy >> while getting file handle for a.txt.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    {.name = "OpenOfSecondFileRefused",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "open:1:EIO:b.txt",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\nERROR: << Input/output error >> while getting file handle for b.txt.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xax")},
     .kept = {"b.txt"}},
    {.name = "ReadOnlyFileStopsTheRun",
     .files_before = {file("a.txt", "xax", 0444), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for a.txt.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < *.TXT >.\n",
     .files_after = {file("a.txt", "xax", 0444), file("b.txt", "xax")},
     .kept = {"a.txt", "b.txt"}},

    {.name = "OpenRefusedInDeleteMode",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "\x04", "a.txt"},
     .rules = "open:1:EACCES:a.txt",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for a.txt.\n\n"
                        "\n\n<< a >> deleted in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    {.name = "StopUnderTheFirstOfTwoFileSpecifications",
     // Replacing under several file specifications: only the last one has
     // a summary, the total.
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "a.txt", "b.txt"},
     .rules = "open:1:EACCES:a.txt",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for a.txt.\n\n",
     .files_after = {file("a.txt", "xax"), file("b.txt", "xax")},
     .kept = {"a.txt", "b.txt"}},
    {.name = "StopUnderTheLastOfTwoFileSpecifications",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "a.txt", "b.txt"},
     .rules = "open:1:EACCES:b.txt",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nProcessing file pattern < B.TXT >."
                        "\n\nERROR: << Permission denied >> while getting file handle for b.txt.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files.\n",
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xax")},
     .kept = {"b.txt"}},
    {.name = "StopInTheCommitOfAFileOfAnEarlierFileSpecification",
     // The file waits for its commit until the last filespec has been
     // searched; its stop is that of the first filespec, which has no
     // summary of its own, and nothing of the last one shows.
     .files_before = {file("a.txt", "xax"), file("b.txt", "xyz")},
     .args = {"a", "b", "a.txt", "b.txt"},
     .rules = "unlink:1:EBUSY:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Device or resource busy >> deleting original backup file: TVX?????.TMP.\n\n",
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xyz"), file("TVX?????.TMP", "xax")},
     .kept = {"b.txt"},
     .leftover_named = true},

    // Creating the work file.
    {.name = "WorkFileExists",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "create:1:EEXIST",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << File exists >> while getting file handle for work file TVX?????.TMP.\n"
                        "Aborting!\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    {.name = "WorkFileNoSpace",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "create:1:ENOSPC",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << No space left on device >> while getting file handle for work file "
                        "TVX?????.TMP.\nAborting!\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},

    // Where no file without a name can be made, the one made under its
    // name may fail too.
    {.name = "NamedWorkFileCreateFails",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "create:1:EOPNOTSUPP;create:2:ENOSPC",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << No space left on device >> while getting file handle for work file "
                        "TVX?????.TMP.\nAborting!\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},

    // Reading the file in process.
    {.name = "ReadFailsAtFirstRead",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "read:1:EIO:a.txt",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Input/output error >> while reading file a.txt.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    {.name = "ReadFailsAfterOccurrence",
     .files_before = {file("big.txt", big_a_first)},
     .args = {"a", "b", "big.txt"},
     .rules = "read:2:EIO:big.txt",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << Input/output error >> while reading file big.txt.\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", big_a_first)},
     .kept = {"big.txt"}},
    // Before the first occurrence there is no work file: nothing to delete.
    {.name = "NothingToDeleteInsideReadStopBeforeAnOccurrence",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "read:1:EIO:a.txt;unlink:1+:EBUSY",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Input/output error >> while reading file a.txt.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    // A work file made under its name (where no unnamed one can be made)
    // is deleted by that name; a failure of it shows.
    {.name = "DeleteFailsInsideReadStop",
     .files_before = {file("big.txt", big_a_first)},
     .args = {"a", "b", "big.txt"},
     .rules = "create:1:EOPNOTSUPP;read:2:EIO:big.txt;unlink:1:EBUSY:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << Input/output error >> while reading file big.txt.\n"
                        "\n\nERROR: << Device or resource busy >> deleting work file: TVX?????.TMP.\n\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", big_a_first), file("TVX?????.TMP", "")},
     .kept = {"big.txt"},
     .leftover_named = true},

    // Writing the work file: the engine's plain write, and the copy of the
    // unchanged prefix, which is reported as one.
    {.name = "WriteFailsNothingHeld",
     .files_before = {file("big.txt", big_a_first)},
     .args = {"a", "b", "big.txt"},
     .rules = "write:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> on regular 'putc' function in main\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", big_a_first)},
     .kept = {"big.txt"}},
    {.name = "PrefixCopyFails",
     .files_before = {file("big.txt", big_a_last)},
     .args = {"a", "b", "big.txt"},
     .rules = "copy_file_range:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\n\nERROR: << No space left on device >> on regular 'putc' function in main\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", big_a_last)},
     .kept = {"big.txt"}},
    {.name = "PrefixCopyByReadingReadFails",
     .files_before = {file("big.txt", big_a_last)},
     .args = {"a", "b", "big.txt"},
     .rules = "copy_file_range:1:EXDEV:TVX*.TMP;pread:1:EIO:big.txt",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\n\nERROR: << Input/output error >> on regular 'putc' function in main\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", big_a_last)},
     .kept = {"big.txt"}},
    {.name = "PrefixCopyByReadingWriteFails",
     .files_before = {file("big.txt", big_a_last)},
     .args = {"a", "b", "big.txt"},
     .rules = "copy_file_range:1:EOPNOTSUPP:TVX*.TMP;write:2:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\n\nERROR: << No space left on device >> on regular 'putc' function in main\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", big_a_last)},
     .kept = {"big.txt"}},
    {.name = "DeleteFailsInsideWriteStop",
     .files_before = {file("big.txt", big_a_first)},
     .args = {"a", "b", "big.txt"},
     .rules = "create:1:EOPNOTSUPP;write:1:ENOSPC:TVX*.TMP;unlink:1:EBUSY:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> on regular 'putc' function in main\n"
                        "\n\nERROR: << Device or resource busy >> deleting work file: TVX?????.TMP.\n\n"
                        "\nFILE: big.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < BIG.TXT >.\n",
     .files_after = {file("big.txt", big_a_first), file("TVX?????.TMP", "")},
     .kept = {"big.txt"},
     .leftover_named = true},

    // Writing out and syncing the work file before the commit.
    {.name = "SyncFails",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "fsync:1:EIO",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Input/output error >> while writing out work file TVX?????.TMP.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    second_work_file_sync_fails("SyncOfTheSecondWorkFileFails", {}),
    second_work_file_sync_fails("SyncOfTheSecondWorkFileFailsOnSevenJobs", {"--jobs=7"}),
    {.name = "WriteOutFails",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "write:1:ENOSPC:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << No space left on device >> while writing out work file TVX?????.TMP.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},

    // A complete work file made under its name is deleted by it.
    {.name = "NamedWorkFileSyncFailsAndItsDeletion",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "create:1:EOPNOTSUPP;fsync:1:EIO;unlink:1:EBUSY:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Input/output error >> while writing out work file TVX?????.TMP.\n"
                        "\n\nERROR: << Device or resource busy >> deleting work file: TVX?????.TMP.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax"), file("TVX?????.TMP", "xbx")},
     .kept = {"a.txt"},
     .leftover_named = true},

    // Closing the streams before the commit: nothing after its line.
    // A changed file's descriptors are closed after its commit, outside
    // the window: the file is changed and counted when the close fails.
    {.name = "CloseOfWorkFileFails",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "close:1:EIO:TVX#####.TMP",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\nERROR: << Input/output error >> closing all open streams in 'close_files()'.\n\n"
                        "Aborting\n",
     .files_after = {file("a.txt", "xbx")}},
    {.name = "CloseOfFileFails",
     // The input stream's (the update check opens nothing): a file that
     // waits for its commit closes it before it waits, and its failure is
     // told where a file committed at once closes it, after its commit.
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "close:1:EIO:a.txt",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\nERROR: << Input/output error >> closing all open streams in 'close_files()'.\n\n"
                        "Aborting\n",
     .files_after = {file("a.txt", "xbx")}},
    // A file without an occurrence has no work file, so none can be left.
    {.name = "CloseFailsWithoutOccurrence",
     .files_before = {file("a.txt", "xyz")},
     .args = {"a", "b", "a.txt"},
     .rules = "close:1:EIO:a.txt",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\n\nERROR: << Input/output error >> closing all open streams in 'close_files()'.\n\n"
                        "Aborting\n",
     .files_after = {file("a.txt", "xyz")},
     .kept = {"a.txt"}},
    {.name = "CloseFailsInsideWriteStop",
     .files_before = {file("big.txt", big_a_first)},
     .args = {"a", "b", "big.txt"},
     .rules = "write:1:ENOSPC:TVX*.TMP;close:1:EIO:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >>"
                        "\n\nERROR: << No space left on device >> on regular 'putc' function in main\n"
                        "\n\nERROR: << Input/output error >> closing all open streams in 'close_files()'.\n\n"
                        "Aborting\n",
     // The clean-up ends at once, but the work file had no name yet: it
     // went with its descriptor.
     .files_after = {file("big.txt", big_a_first)},
     .kept = {"big.txt"}},

    // The commit: the work file swaps names with the file. What took the
    // file's name since it was read is never lost.
    {.name = "OldContentsDeleteFails",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "unlink:1:EBUSY:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Device or resource busy >> deleting original backup file: TVX?????.TMP.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xbx"), file("TVX?????.TMP", "xax")},
     .leftover_named = true},
    {.name = "WorkFileLinkFails",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "link:1:EMLINK",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Too many links >> while getting file handle for work file TVX?????.TMP.\n"
                        "Aborting!\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    {.name = "WorkFileLinkFindsNoProcFd",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "link:1:ENOENT",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << No such file or directory >> while getting file handle for work file "
                        "TVX?????.TMP.\nAborting!\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},

    // The swap: the look that the work name now holds the file that was
    // read fails, so the swap is taken back and the work file goes.
    {.name = "LookAfterTheSwapFails",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "stat:3:EIO:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Stale file handle >> renaming the original file to the backup temp name: "
                        "TVX?????.TMP.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax")}},

    // The permission bits cannot be given to the work file: it must not
    // take the file's name with other ones; the disk notice only for a
    // full disk.
    {.name = "ModeRefused",
     .files_before = {file("a.txt", "xax", 0664)},
     .args = {"a", "b", "a.txt"},
     .rules = "fchmod:1:EPERM",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Operation not permitted >> while writing out work file TVX?????.TMP.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax", 0664)},
     .kept = {"a.txt"}},
    {.name = "ModeOnAFullDisk",
     .files_before = {file("a.txt", "xax", 0664)},
     .args = {"a", "b", "a.txt"},
     .rules = "fchmod:1+:ENOSPC",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << No space left on device >> while writing out work file TVX?????.TMP.\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .files_after = {file("a.txt", "xax", 0664)},
     .kept = {"a.txt"}},
};

// Each row states its status: 1 where a file could not be changed or output was lost, 0 where the
// program got round the fault. Counts run over the whole run, not over one file. In
// SwapOnAFullDiskTriedOnceMore exchange 1 is that of a.txt, 2 the failing one of b.txt and 3 its
// second try, so both files change; with 2+ the second try fails too. In
// UnnamedWorkFileUnsupported creates 1 and 3 are the unnamed tries for a.txt and b.txt, and 2 and
// 4 the named ones that follow, which shows that the second file tries the unnamed way anew.
const fault_row goes_on_rows[] = {
    // The failures after which the run goes on, and ends with status 1.
    // The swap fails: the file never left its name, so there is nothing to
    // move back; the work file, a copy of the new contents that whoever
    // may read the file could read, is deleted.
    {.name = "SwapFails",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:1:EBUSY",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Device or resource busy >> while re-naming work file: TVX?????.TMP to "
                        "original file name: a.txt.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\nReplacing << a >> with << b >> in << b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .status = 1,
     .files_after = {file("a.txt", "xax"), file("b.txt", "xbx")},
     .kept = {"a.txt"}},
    {.name = "SwapFailsAndTheWorkFileCannotBeDeleted",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:1:EBUSY;unlink:1:EIO:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Device or resource busy >> while re-naming work file: TVX?????.TMP to "
                        "original file name: a.txt.\n\n"
                        "\n\nERROR: << Input/output error >> deleting work file: TVX?????.TMP.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\nReplacing << a >> with << b >> in << b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .status = 1,
     .files_after = {file("a.txt", "xax"), file("b.txt", "xbx"), file("TVX?????.TMP", "xbx")},
     .kept = {"a.txt"},
     .leftover_named = true},
    // A full disk of the swap itself (overlayfs copies a file up inside
    // it) is met once more after the old contents of a.txt, on their way
    // out, are freed; a second one is the swap's failure, with the disk
    // notice.
    {.name = "SwapOnAFullDiskTriedOnceMore",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:2:ENOSPC",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < *.TXT >.\n",
     .status = 0,
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xbx")}},
    {.name = "SwapOnAFullDiskTwice",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:2+:ENOSPC",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << b.txt >>"
                        "\n\nERROR: << No space left on device >> while re-naming work file: TVX?????.TMP to "
                        "original file name: b.txt.\n\n"
                        "\nFILE: b.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .status = 1,
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xax")},
     .kept = {"b.txt"}},
    // Where the kernel or the filesystem cannot swap two names, the work
    // file is renamed over the file's name, right after the look; its
    // failure is the swap's.
    {.name = "RenameOverTheFileFails",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:1+:EINVAL;rename:1:EBUSY",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Device or resource busy >> while re-naming work file: TVX?????.TMP to "
                        "original file name: a.txt.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\nReplacing << a >> with << b >> in << b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.TXT >.\n",
     .status = 1,
     .files_after = {file("a.txt", "xax"), file("b.txt", "xbx")},
     .kept = {"a.txt"}},
    {.name = "RenameOverTheFileAndTheWorkFilesDeletionFail",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "exchange:1+:EOPNOTSUPP;rename:1:EACCES;unlink:1:EBUSY:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Permission denied >> while re-naming work file: TVX?????.TMP to "
                        "original file name: a.txt.\n\n"
                        "\n\nERROR: << Device or resource busy >> deleting work file: TVX?????.TMP.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .status = 1,
     .files_after = {file("a.txt", "xax"), file("TVX?????.TMP", "xbx")},
     .kept = {"a.txt"},
     .leftover_named = true},
    {.name = "RenameOverTheFileOnAFullDiskTwice",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "exchange:1+:EINVAL;rename:1+:EDQUOT",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >>"
                        "\n\nERROR: << Disk quota exceeded >> while re-naming work file: TVX?????.TMP to "
                        "original file name: a.txt.\n\n"
                        "\nFILE: a.txt was in process but un-modified.\n\n"
                        "\n(Probably out of disk space.)\n"
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < A.TXT >.\n",
     .status = 1,
     .files_after = {file("a.txt", "xax")},
     .kept = {"a.txt"}},
    // A file without an occurrence makes no entry in its directory: a
    // directory where nothing could be made, linked or removed is no
    // failure for it.
    {.name = "NoEntryForAFileWithoutOccurrence",
     .files_before = {file("a.txt", "xyz"), file("b.txt", "zyx")},
     .args = {"a", "b", "*.txt"},
     .rules = "create:1+:ENOSPC;link:1+:EIO;unlink:1+:EBUSY;renameat2:1+:EBUSY;exchange:1+:EBUSY",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < *.TXT >.\n",
     .status = 0,
     .files_after = {file("a.txt", "xyz"), file("b.txt", "zyx")},
     .kept = {"a.txt", "b.txt"}},

    {.name = "ConsoleWritesFail",
     // A console that cannot be written does not stop the run: it does its
     // work all the same, but does not end as a success (the line it tells
     // on standard error is the lost-output tests').
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "write:1+:EIO:#1",
     .expected_stdout = "",
     .status = 1,
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xbx")}},

    // Faults that the program works around: the result is a plain run's.
    {.name = "PrefixCopiedByReading",
     .files_before = {file("big.txt", big_a_middle)},
     .args = {"a", "b", "big.txt"},
     .rules = "copy_file_range:1:EXDEV:TVX*.TMP",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < BIG.TXT >.\n",
     .status = 0,
     .files_after = {file("big.txt", big_b_middle)}},
    {.name = "ShortTransfers",
     .files_before = {file("big.txt", big_a_middle)},
     .args = {"a", "b", "big.txt"},
     .rules = "read:1+:short:big.txt;write:1+:short:TVX*.TMP;copy_file_range:1+:short",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < BIG.TXT >.\n",
     .status = 0,
     .files_after = {file("big.txt", big_b_middle)}},
    {.name = "ShortReadsOfThePrefix",
     .files_before = {file("big.txt", big_a_middle)},
     .args = {"a", "b", "big.txt"},
     .rules = "copy_file_range:1:ENOSYS;pread:1+:short",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < BIG.TXT >.\n",
     .status = 0,
     .files_after = {file("big.txt", big_b_middle)}},
    {.name = "InterruptedCallsRetried",
     .files_before = {file("big.txt", big_a_middle)},
     .args = {"a", "b", "big.txt"},
     .rules = "open:1:EINTR:big.txt;create:1:EINTR;read:2:EINTR:big.txt;copy_file_range:1:EINTR;"
              "write:1:EINTR:TVX*.TMP;fsync:1:EINTR",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < BIG.TXT >.\n",
     .status = 0,
     .files_after = {file("big.txt", big_b_middle)}},
    {.name = "InterruptedPrefixReadRetried",
     .files_before = {file("big.txt", big_a_middle)},
     .args = {"a", "b", "big.txt"},
     .rules = "copy_file_range:1:EXDEV;pread:1:EINTR",
     .expected_stdout = "\nProcessing file pattern < BIG.TXT >."
                        "\nReplacing << a >> with << b >> in << big.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < BIG.TXT >.\n",
     .status = 0,
     .files_after = {file("big.txt", big_b_middle)}},
    {.name = "CommitByRenameWhereNoSwapIsMade",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:1+:EOPNOTSUPP",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < *.TXT >.\n",
     .status = 0,
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xbx")}},
    {.name = "CommitByRenameWhereTheSwapIsMissing",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "exchange:1+:ENOSYS",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < A.TXT >.\n",
     .status = 0,
     .files_after = {file("a.txt", "xbx")}},
    // The rename over the file's name, met once more on a full disk after
    // a.txt's old contents are freed.
    {.name = "RenameOverTheFileOnAFullDiskTriedOnceMore",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "exchange:1+:EINVAL;rename:2:ENOSPC",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < *.TXT >.\n",
     .status = 0,
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xbx")}},
    // Where no file without a name can be made, the work file is made
    // under its name, and the run is a plain run's.
    {.name = "UnnamedWorkFileUnsupported",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "create:1:EOPNOTSUPP;create:3:EISDIR",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < *.TXT >.\n",
     .status = 0,
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xbx")}},
    {.name = "UnnamedWorkFileRefusedAsInvalid",
     .files_before = {file("a.txt", "xax")},
     .args = {"a", "b", "a.txt"},
     .rules = "create:1:EINVAL",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < A.TXT >.\n",
     .status = 0,
     .files_after = {file("a.txt", "xbx")}},
    // Both fallbacks at once: a work file under its name, renamed over the
    // file's name.
    {.name = "NamedWorkFileRenamedOverTheFile",
     .files_before = {file("a.txt", "xax"), file("b.txt", "xax")},
     .args = {"a", "b", "*.txt"},
     .rules = "create:1+:EOPNOTSUPP:TVX#####.TMP;exchange:1+:EOPNOTSUPP",
     .expected_stdout = "\nProcessing file pattern < *.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << b.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < *.TXT >.\n",
     .status = 0,
     .files_after = {file("a.txt", "xbx"), file("b.txt", "xbx")}},
    // A refused change of owner where the work file has the file's owner
    // and group already (a filesystem that gives every file one owner).
    {.name = "OwnerRefusedButAlreadyTheFiles",
     .files_before = {file("a.txt", "xax", 0664)},
     .args = {"a", "b", "a.txt"},
     .rules = "fchown:1:EPERM",
     .expected_stdout = "\nProcessing file pattern < A.TXT >."
                        "\nReplacing << a >> with << b >> in << a.txt >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < A.TXT >.\n",
     .status = 0,
     .files_after = {file("a.txt", "xbx", 0664)}},
};

// Holds no state of its own. It exists to tie one test body to fault_row, so that both tables can
// be run through it; what a row needs is made and compared within the test.
class ShimFaults : public testing::TestWithParam<fault_row> {};

// The comparison has two stages. e2e::check_row runs the program and compares what a row can state
// beforehand: output, status and files. What depends on this very run, such as the identity of a
// file or the true name of a leftover, is looked up afterwards in the result it filled in.
TEST_P(ShimFaults, EndsAsItsSequenceSays) {
    // A reference is enough, as googletest keeps the parameter for as long as the test runs, and
    // some rows carry strings longer than a buffer.
    const fault_row& c = GetParam();
    // Has to outlive the call below, which writes to it through a pointer; the checks after the
    // call read it.
    e2e::run_result result;
    // A row without rules gets an empty environment list, so the program runs without the shim and
    // its failure is a real one, as with the read-only file. The other rows get the list that
    // shim_env builds from their rules. age_files is given as the prepare step, which comes after
    // the files are made and before the program starts.
    e2e::check_row(
        {
            .name = c.name,
            .files_before = c.files_before,
            .args = c.args,
            .env = c.rules.empty() ? std::vector<std::string>{} : shim_env(c.rules),
            .prepare = age_files,
            .expected_stdout = c.expected_stdout,
            .expected_exit = e2e::exits_with(c.status),
            .files_after = c.files_after,
        },
        &result);
    // A skip or a fatal failure inside e2e::check_row leaves only that function, not this test, so
    // it has to be asked for here; going on would judge a result that may never have been filled
    // in. A failure that is not fatal does not return: the checks below still run and add what
    // they find to the report.
    if (IsSkipped() || HasFatalFailure()) return;
    // Equal bytes do not prove that a file was left alone: one replaced by a copy of itself would
    // pass the comparison above. This looks at the inode and the time stamps of the names in kept;
    // for a row in which each file is changed the list is empty and nothing is asked.
    expect_untouched(result, c.kept);
    if (c.leftover_named) expect_leftovers_named(result);
}

// Shared by the two instantiations of ShimFaults. It makes the last part of the full test name, as
// in Stops/ShimFaults.EndsAsItsSequenceSays/SyncFails, so a single row can be chosen with a
// filter, and the name does not shift when rows are added above it, as a plain index would.
std::string row_name(const testing::TestParamInfo<fault_row>& info) { return info.param.name; }

// A rule that the shim cannot read ends the program before it starts, so
// that a mistyped rule never passes for a fault that did not happen.
struct bad_rule {
    // The same demands as on the name in fault_row: unique in the table, letters and digits alone,
    // since it becomes part of the test's name.
    std::string name{};
    // Passed on unchanged, with nothing here to check or correct it, so the judgement on the text
    // is left to the shim inside the started program.
    std::string rules{};
};

// An overload beside the one for fault_row; googletest chooses between them by the type of the
// parameter. The name says which part of the rule is wrong, which the rule's text alone may not.
void PrintTo(const bad_rule& row, std::ostream* os) { *os << row.name; }

// Nearly all rows spoil one part of an otherwise good rule: the call, the count, the action or the
// choice of calls. NoCount leaves the count empty, while CountZero gives a number that no call
// could ever have, as counting begins at 1; the same holds for the work file number %0.
// OneBadAmongGood puts the bad rule last, behind two good ones, so the whole list has to be read
// before the program may start, and good rules at its head do not save it.
const bad_rule bad_rules[] = {
    {.name = "UnknownFunction", .rules = "reed:1:EIO"},
    {.name = "NoCount", .rules = "read::EIO"},
    {.name = "CountZero", .rules = "read:0:EIO"},
    {.name = "CountNotANumber", .rules = "read:x:EIO"},
    {.name = "UnknownAction", .rules = "read:1:ENOTANERROR"},
    {.name = "NoAction", .rules = "read:1"},
    {.name = "DescriptorNotANumber", .rules = "write:1:EIO:#x"},
    {.name = "WorkFileNumberZero", .rules = "fsync:1:EIO:%0"},
    {.name = "WorkFileNumberNotANumber", .rules = "fsync:1:EIO:%x"},
    {.name = "WorkFileNumberSigned", .rules = "link:1:EIO:>%+1"},
    {.name = "WorkFileNumberWithAPattern", .rules = "fsync:1:EIO:%1*"},
    {.name = "OneBadAmongGood", .rules = "read:1:EIO;write:1+:EIO:TVX*.TMP;close:1-:EIO"},
};

// A fixture of its own, since a googletest fixture is bound to one parameter type and these rows
// carry neither files nor expected output: what they expect is the same for all of them.
class ShimRules : public testing::TestWithParam<bad_rule> {};

// Proves the ground on which the other tables stand. Rows such as NoEntryForAFileWithoutOccurrence
// expect a plain run in spite of their rules; if an unreadable rule were passed over in silence,
// such a row would succeed with nothing put to the test.
TEST_P(ShimRules, BadRuleStopsTheProgramBeforeItStarts) {
    const bad_rule& c = GetParam();
    // The command line is one that would succeed by itself: were the rule ignored, a.txt would
    // become "xbx", messages would appear and the status would be 0, so each of the three
    // expectations would fail. 125 also stands apart from the statuses 0 and 1 that the fault rows
    // expect of the program itself, which keeps a refused rule from being taken for a failed run.
    // No result is asked for, as nothing is looked at afterwards.
    e2e::check_row({
        .name = c.name,
        .files_before = {file("a.txt", "xax")},
        .args = {"a", "b", "a.txt"},
        .env = shim_env(c.rules),
        .expected_stdout = "",
        .expected_exit = e2e::exits_with(125),
        .files_after = std::vector<e2e::entry>{file("a.txt", "xax")},
    });
}

// The lambda does for bad_rule what row_name does for fault_row; row_name cannot be used here,
// because the parameter's type is part of its argument.
INSTANTIATE_TEST_SUITE_P(Refused, ShimRules, testing::ValuesIn(bad_rules),
                         [](const testing::TestParamInfo<bad_rule>& info) { return info.param.name; });

// The size of the table is taken from the array's type, so a new row becomes a test without a
// change here. The prefix keeps these tests apart from those of the second table, which run
// through the same fixture and body.
INSTANTIATE_TEST_SUITE_P(Stops, ShimFaults, testing::ValuesIn(stop_rows), row_name);
// The same test over the other table, under a prefix of its own. The split changes nothing in how
// a row is checked; the expected output and status alone say whether the run went on, so a row put
// into the wrong table would still be judged correctly but be listed under a misleading prefix.
INSTANTIATE_TEST_SUITE_P(RunGoesOn, ShimFaults, testing::ValuesIn(goes_on_rows), row_name);

}  // namespace
}  // namespace tvx::faults
