#include "files/rewrite_file.hpp"

#include <cerrno>
#include <cinttypes>

#include "engine/fast_pass.hpp"
#include "files/naming.hpp"
#include "platform/console.hpp"
#include "platform/fd_source.hpp"
#include "platform/file_ops.hpp"
#include "platform/signals.hpp"
#include "platform/shown.hpp"
#include "platform/work_sink.hpp"
#include "state/file_names.hpp"
#include "stops/cleanup.hpp"
#include "stops/stops.hpp"

namespace tvx::files {
namespace {

using platform::check_break;
using platform::say;
using platform::shown;
using state::names;
using stops::stop;

platform::fd_source in_stream;
platform::work_sink work_stream;
// The file that was opened and read, as opposed to whatever holds its name
// by the time of the commit.
platform::file_identity file_read;

// Records the first changed file and prints the file's announcement line.
struct announcing_events {
    const engine::replacement_rule& rule;
    const typed_strings& typed;

    void occurrence_found() { record_first_changed(); }
    void announce() {
        if (rule.delete_mode) {
            say("\nDeleting << %s >> in << %s >>", shown(typed.target).c_str(), shown(names.orig_name).c_str());
        } else {
            say("\nReplacing << %s >> with << %s >> in << %s >>", shown(typed.target).c_str(),
                shown(typed.replacement).c_str(), shown(names.orig_name).c_str());
        }
    }
};

void open_streams(state::stream_buffers buffers) {
    check_break();
    platform::open_result opened = platform::open_for_update(names.orig_name);
    if (opened.error != 0) stops::stop_run(stop::open_file, opened.error);
    file_read = opened.identity;
    in_stream.open(std::move(opened.fd), buffers.in);

    check_break();
    add_temp_names();
    check_break();
    platform::open_result work = platform::create_work_file(names.work_name);
    if (work.error != 0) stops::stop_run(stop::open_work_file, work.error);
    names.work_file_exists = true;
    work_stream.open(std::move(work.fd), buffers.out, in_stream.fd());
}

[[noreturn]] void stop_for(const engine::pass_result& result) {
    using engine::failure;
    switch (result.stopped) {
    case failure::write_after_hold: stops::stop_run(stop::write_after_hold, result.error);
    case failure::held_at_end: stops::stop_run(stop::held_at_end, result.error);
    case failure::put_a_string: stops::stop_run(stop::put_a_string, result.error);
    case failure::read: stops::stop_run(stop::read, result.error);
    case failure::plain_write:
    case failure::none: break;
    }
    stops::stop_run(stop::plain_write, result.error);
}

// Gives the work file the file's name through the backup name. Signals wait
// until it is over, so the names always tell where the contents are; the
// caller counts the file before a request is acted on.
rewrite_outcome commit(std::uint64_t match_count) {
    platform::critical_section no_break_inside;
    // A newer version saved under the name while the file was read, or a
    // link put in its place, is not the file read: it must be neither
    // parked under the backup name nor deleted with it.
    if (!platform::still_names(names.orig_name, file_read)) stops::stop_run(stop::backup_rename, ESTALE);
    if (int error = platform::rename_no_replace(names.orig_name, names.backup_name)) {
        stops::stop_run(stop::backup_rename, error);
    }
    if (!platform::still_names(names.backup_name, file_read)) {
        // It took the name in the instant between the look and the rename.
        if (int error = platform::rename_no_replace(names.backup_name, names.orig_name)) {
            stops::stop_run(stop::restore, error);
        }
        stops::stop_run(stop::backup_rename, ESTALE);
    }
    if (int error = platform::rename_no_replace(names.work_name, names.orig_name)) {
        // The move back prints nothing of its own: its failure is the second
        // line of the stop, after the rename's.
        if (int restore_error = platform::rename_no_replace(names.backup_name, names.orig_name)) {
            stops::stop_run(stop::work_rename_and_restore, error, restore_error);
        }
        // The changed contents stay on disk under the work name.
        stops::report_and_go_on(stops::goes_on::work_rename, error);
        return rewrite_outcome::moved_back;
    }
    names.work_file_exists = false;
    if (int error = platform::remove_name(names.backup_name)) stops::stop_run(stop::backup_delete, error);
    say(" %" PRIu64 " %s", match_count, match_count == 1 ? "TIME" : "TIMES");
    return rewrite_outcome::changed;
}

}  // namespace

rewrite_outcome rewrite_file(const engine::replacement_rule& rule, const typed_strings& typed,
                             state::stream_buffers buffers) {
    open_streams(buffers);

    announcing_events events{rule, typed};
    engine::pass_result result = engine::replace_stream(in_stream, work_stream, rule, events);
    if (result.stopped != engine::failure::none) stop_for(result);

    check_break();
    if (result.match_count > 0) {
        // Only a file that is committed needs its attributes; its data must
        // be on the disk before any name changes.
        platform::carry_attributes(in_stream.fd(), work_stream.fd());
        if (int error = work_stream.write_out_and_sync()) stops::stop_run(stop::write_out, error);
    }
    stops::close_files(platform::pending::write);
    check_break();
    if (result.match_count == 0) {
        stops::delete_work_file();
        return rewrite_outcome::unchanged;
    }
    return commit(result.match_count);
}

}  // namespace tvx::files
