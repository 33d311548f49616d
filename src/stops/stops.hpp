// Every stop of the run: its message, then its fixed sequence of clean-up
// steps, notices and the summary, and the exit status of a failure; and
// the failures after which the run goes on. stops.cpp holds them all in
// one table.
#pragma once

#include <string>

#include "decode/decode_arg.hpp"

namespace tvx::stops {

enum class stop {
    // Opening the file in process and making its work file.
    open_file,
    open_work_file,
    // The engine's writes, and a read that failed before the end of the
    // file.
    plain_write,
    write_after_hold,
    held_at_end,
    put_a_string,
    read,
    // The streams could not be closed.
    close_streams,
    // The commit.
    write_out,
    // An attribute could not be carried to the work file for another
    // reason than a full disk: the write-out's line without the disk
    // notice.
    write_out_attribute,
    backup_rename,
    restore,
    work_rename_and_restore,
    backup_delete,
    // The old contents, swapped under the work file's name, could not be
    // removed.
    old_contents_delete,
    // Something took the file's name during the swap and could not be put
    // back.
    newer_kept,
};

// Prints the stop's message with the system's text for `error` (and, for
// a stop with a second line, for `second_error`), runs its steps in order
// and ends the run.
[[noreturn]] void stop_run(stop which, int error, int second_error = 0);

// Decoding.
[[noreturn]] void stop_bad_hex(decode::bad_hex bad);
[[noreturn]] void stop_empty_target();

enum class goes_on {
    // The work file could not take the file's name; the file has it (again),
    // and the work file stays on disk.
    work_rename,
    // A directory that received commits could not be synced; `subject` is
    // its path as it prefixes the names.
    directory_sync,
    // A directory below the start of a `**` search could not be entered
    // or read; `subject` is its path as it prefixes the names. The walk
    // goes on without it.
    directory_unreadable,
};

// Prints the failure's line and its notices; the run goes on and will
// end with the status of a failure.
void report_and_go_on(goes_on which, int error, const std::string& subject = {});

// What must happen before a stop or the break sequence is acted on: the
// files that wait for their commit are committed or dropped first, so that
// the run ends exactly as if each file had been committed before the next
// was opened. Set once by the rewrite; none by default.
using before_acting_hook = void (*)();
void set_before_acting(before_acting_hook hook);

// Runs the hook (the stops and the break sequence call it first).
void run_before_acting();

}  // namespace tvx::stops
