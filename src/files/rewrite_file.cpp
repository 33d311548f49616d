#include "files/rewrite_file.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "abort/cleanup.hpp"
#include "abort/stops.hpp"
#include "driver/run_state.hpp"
#include "files/file_names.hpp"
#include "engine/fast_pass.hpp"
#include "platform/console.hpp"
#include "platform/fd_source.hpp"
#include "platform/file_ops.hpp"
#include "platform/signals.hpp"
#include "platform/work_sink.hpp"

namespace tvx::files {
namespace {

using platform::check_break;
using platform::say;

platform::fd_source in_stream;
platform::work_sink work_stream;
// The file that was opened and read, as opposed to whatever holds its name
// by the time of the commit.
platform::file_identity file_read;

// Records the first changed file and prints the file's announcement line.
struct announcing_events {
    const char* target_arg;
    const char* replacement_arg;
    bool delete_mode;

    void occurrence_found() { record_first_changed(); }
    void announce() {
        if (delete_mode) {
            say("\nDeleting << %s >> in << %s >>", target_arg, names.orig_name.c_str());
        } else {
            say("\nReplacing << %s >> with << %s >> in << %s >>", target_arg, replacement_arg,
                names.orig_name.c_str());
        }
    }
};

void open_streams() {
    check_break();
    platform::open_result opened = platform::open_for_update(names.orig_name);
    if (opened.error != 0) abort::stop_open_file(opened.error);
    file_read = opened.identity;
    in_stream.open(std::move(opened.fd), driver::run.in_buffer);

    check_break();
    add_temp_names();
    check_break();
    platform::open_result work = platform::create_work_file(names.work_name);
    if (work.error != 0) abort::stop_open_work_file(work.error);
    names.work_file_exists = true;
    work_stream.open(std::move(work.fd), driver::run.out_buffer, in_stream.fd());
}

[[noreturn]] void stop_for(const engine::pass_result& result) {
    using engine::failure;
    switch (result.stopped) {
    case failure::write_after_hold: abort::stop_write_after_hold(result.error);
    case failure::held_at_end: abort::stop_held_at_end(result.error);
    case failure::put_a_string: abort::stop_put_a_string(result.error);
    case failure::read: abort::stop_read(result.error);
    case failure::plain_write:
    case failure::none: break;
    }
    abort::stop_plain_write(result.error);
}

// Gives the work file the file's name through the backup name. Signals wait
// until it is over, so the names always tell where the contents are.
void commit(std::uint64_t match_count) {
    platform::critical_section no_break_inside;
    // A newer version saved under the name while the file was read, or a
    // link put in its place, is not the file read: it must be neither
    // parked under the backup name nor deleted with it.
    if (!platform::still_names(names.orig_name, file_read)) abort::stop_backup_rename(ESTALE);
    if (int error = platform::rename_no_replace(names.orig_name, names.backup_name)) {
        abort::stop_backup_rename(error);
    }
    if (!platform::still_names(names.backup_name, file_read)) {
        // It took the name in the instant between the look and the rename.
        if (int error = platform::rename_no_replace(names.backup_name, names.orig_name)) {
            abort::stop_restore(error);
        }
        abort::stop_backup_rename(ESTALE);
    }
    if (int error = platform::rename_no_replace(names.work_name, names.orig_name)) {
        say("\n\nERROR: << %s >> while re-naming work file: %s to original file name: %s.\n\n",
            std::strerror(error), names.work_name.c_str(), names.orig_name.c_str());
        if (int restore_error = platform::rename_no_replace(names.backup_name, names.orig_name)) {
            abort::stop_restore(restore_error);
        }
        // The changed contents stay on disk under the work name.
        abort::note_unchanged();
        driver::run.failure_noted = true;
        return;
    }
    names.work_file_exists = false;
    if (int error = platform::remove_name(names.backup_name)) abort::stop_backup_delete(error);
    say(" %" PRIu64 " %s", match_count, match_count == 1 ? "TIME" : "TIMES");
    ++driver::run.files_changed;
}

}  // namespace

void rewrite_file(const engine::replacement_rule& rule) {
    open_streams();

    announcing_events events{driver::run.target_arg(), driver::run.replacement_arg(), rule.delete_mode};
    engine::pass_result result = engine::replace_stream(in_stream, work_stream, rule, events);
    if (result.stopped != engine::failure::none) stop_for(result);

    check_break();
    if (result.match_count > 0) {
        // Only a file that is committed needs its attributes; its data must
        // be on the disk before any name changes.
        platform::carry_attributes(in_stream.fd(), work_stream.fd());
        if (int error = work_stream.write_out_and_sync()) abort::stop_write_out(error);
    }
    abort::close_files(abort::pending::write);
    check_break();
    if (result.match_count == 0) {
        abort::delete_work_file();
        return;
    }
    commit(result.match_count);
}

}  // namespace tvx::files
