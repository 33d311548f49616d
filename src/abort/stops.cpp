/*
 * Turns each failure that ends a run into a message on the console, a clean-up and exit status 1.
 * A caller passes the errno value it met, or the bad hex digits, and never gets control back. File
 * names come from the shared `names`, so these must be filled in before a stop that prints them.
 * Stops during the rewrite drop pending output, delete the work file, give their notices and print
 * the summary last. Which notices appear, and in what order, differs from stop to stop, so folding
 * the sequences into one helper would change what the user sees.
 */
#include "abort/stops.hpp"

#include <cstdlib>
#include <cstring>

#include "abort/cleanup.hpp"
#include "driver/summary.hpp"
#include "files/file_names.hpp"
#include "platform/console.hpp"

namespace tvx::abort {
namespace {

using files::names;
using platform::say;

// The string may sit in storage that a later strerror call overwrites, so use it at once and don't
// keep the pointer.
const char* text_of(int error) { return std::strerror(error); }

// `std::exit` runs static destructors and atexit handlers but does not unwind the stack:
// destructors of the callers' local objects don't run, so clean-up must come before this call.
[[noreturn]] void end_run() { std::exit(1); }

}  // namespace

// Digits `g` and `1` print as "-->  g1". Neither decoding stop touches files or prints a summary.
void stop_bad_hex(decode::bad_hex bad) {
    say("\n\nBAD HEX VALUE ENTERED -->  %c%c\n\nSyntax example: TVX \\x5e A MYFILE.TXT\n\n"
        " This changes hex 5E to an ASCII 'A' in the file MYFILE.TXT.\n"
        " You may mix ASCII characters with hex values but be sure to\n"
        " use the \\x## syntax where ## is the hex number.",
        bad.first, bad.second);
    end_run();
}

void stop_empty_target() {
    say("\n\nEMPTY TARGET STRING: there is nothing to search for.\n");
    end_run();
}

void stop_open_file(int error) {
    say("\n\nERROR: << %s >> while getting file handle for %s.\n\n", text_of(error), names.orig_name.c_str());
    driver::print_summary();
    end_run();
}

void stop_open_work_file(int error) {
    say("\n\nERROR: << %s >> while getting file handle for work file %s.\nAborting!\n", text_of(error),
        names.work_name.c_str());
    driver::print_summary();
    end_run();
}

void stop_plain_write(int error) {
    say("\n\nERROR: << %s >> on regular 'putc' function in main\n", text_of(error));
    // Buffered bytes are dropped because the file is deleted next; writing them could fail again
    // on a full disk.
    close_files(pending::drop);
    delete_work_file();
    note_unchanged();
    note_disk_space();
    driver::print_summary();
    end_run();
}

void stop_write_after_hold(int error) {
    say("\n\nERROR: << %s >> on 'putc' function after 'hold string' output in main\n\n", text_of(error));
    close_files(pending::drop);
    delete_work_file();
    note_disk_space();
    driver::print_summary();
    end_run();
}

void stop_held_at_end(int error) {
    say("\n\nERROR: << %s >> on 'putc' function \"ungotten\" character\n\n", text_of(error));
    close_files(pending::drop);
    delete_work_file();
    note_disk_space();
    driver::print_summary();
    end_run();
}

void stop_put_a_string(int error) {
    say("\n\nERROR: << %s >> in 'put_a_string' routine.\n", text_of(error));
    close_files(pending::drop);
    delete_work_file();
    note_disk_space();
    note_unchanged();
    driver::print_summary();
    end_run();
}

// The failure is on the input side, so this sequence has no disk space notice.
void stop_read(int error) {
    say("\n\nERROR: << %s >> while reading file %s.\n", text_of(error), names.orig_name.c_str());
    close_files(pending::drop);
    delete_work_file();
    note_unchanged();
    driver::print_summary();
    end_run();
}

void stop_write_out(int error) {
    say("\n\nERROR: << %s >> while writing out work file %s.\n", text_of(error), names.work_name.c_str());
    close_files(pending::drop);
    delete_work_file();
    note_unchanged();
    note_disk_space();
    driver::print_summary();
    end_run();
}

// When this rename fails the original still has its own name, so the work file can go and the
// unchanged notice follows.
void stop_backup_rename(int error) {
    say("\n\nERROR: << %s >> renaming the original file to the backup temp name: %s.\n\n", text_of(error),
        names.backup_name.c_str());
    delete_work_file();
    note_unchanged();
    driver::print_summary();
    end_run();
}

void stop_restore(int error) {
    say("\n\nERROR: << %s >> restoring saved original file: %s.\n\n", text_of(error), names.orig_name.c_str());
    // No line of the sequence names the backup: the user must learn where
    // the old contents are.
    say("\nThe original contents of %s are kept as %s.\n", names.orig_name.c_str(), names.backup_name.c_str());
    delete_work_file();
    driver::print_summary();
    end_run();
}

// Only the backup's removal failed, so no work file is deleted and no unchanged notice is given.
void stop_backup_delete(int error) {
    say("\n\nERROR: << %s >> deleting original backup file: %s.\n\n", text_of(error), names.backup_name.c_str());
    driver::print_summary();
    end_run();
}

}  // namespace tvx::abort
