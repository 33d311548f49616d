// Every stop of the run: its message, then its fixed sequence of clean-up
// steps, notices and the summary, and the exit status of a failure; and
// the failures after which the run goes on. stops.cpp holds them all in
// one table.
#pragma once

#include <string>

#include "decode/decode_arg.hpp"
#include "stops/scene.hpp"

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
    // The name no longer stands for the file as it was read (ESTALE), with
    // the line of the rename to the backup name that it once was.
    backup_rename,
    // The old contents, swapped under the work file's name, could not be
    // removed.
    old_contents_delete,
    // Something took the file's name during the swap and could not be put
    // back.
    newer_kept,
};

// Prints the stop's message with the system's text for `error`, runs its
// steps in order and ends the run. Whoever calls it has brought the run to
// where the stop is acted on (the files ahead committed, the directories
// synced).
[[noreturn]] void stop_run(scene& s, stop which, int error);

// True for the stops of one file (its open and update check, its work
// file's creation, a write or read of it, its write-out and sync, the
// identity check at its commit): a run that keeps going reports them and
// goes on with the next file. The others still end the run.
[[nodiscard]] bool concerns_one_file(stop which);

// A stop of one file in a run that keeps going: its message, then the
// streams closed, the work file deleted (silently where the file has
// none), the file named as unchanged, and the disk notice where the stop
// has it. The run goes on, to end with the status of a failure.
void report_and_keep_going(scene& s, stop which, int error);

// Decoding.
[[noreturn]] void stop_bad_hex(scene& s, decode::bad_hex bad);
[[noreturn]] void stop_empty_target(scene& s);

enum class goes_on {
    // The work file could not take the file's name (the swap failed); the
    // file has it, and the work file is deleted. With the disk notice when
    // the disk was full.
    work_rename,
    work_rename_full_disk,
    // A directory that received commits could not be synced; `subject` is
    // its path as it prefixes the names.
    directory_sync,
    // A directory below the start of a `**` search could not be entered
    // or read; `subject` is its path as it prefixes the names. The walk
    // goes on without it.
    directory_unreadable,
};

// Prints the failure's line and its notices; the run goes on and will
// end with the status of a failure. The caller looks for a break request
// afterwards, as after every message.
void report_and_go_on(scene& s, goes_on which, int error, const std::string& subject = {});

// The user-break sequence: the file in process keeps its contents and its
// work file goes; then the program ends by the signal that asked. Whoever
// calls it has brought the run to where the break is acted on.
[[noreturn]] void run_break_sequence(scene& s, int signal_number);

// Syncs each directory that received a commit, telling each failure: in a
// stop's and the break's sequence, right before the summary.
void sync_directories(scene& s);

// Inside a stop's sequence, after each of its lines: a break request that
// came meanwhile turns the rest of the sequence into the break sequence,
// which then does not return. Within the break sequence itself, and where
// the break signals are blocked, nothing.
void act_on_break_within(scene& s);

}  // namespace tvx::stops
