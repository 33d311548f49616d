#include "files/rewrite_file.hpp"

#include "engine/fast_pass.hpp"
#include "files/commit.hpp"
#include "files/commit_group.hpp"
#include "files/naming.hpp"
#include "platform/attributes.hpp"
#include "platform/console.hpp"
#include "platform/fd_source.hpp"
#include "platform/file_ops.hpp"
#include "platform/inode_flags.hpp"
#include "platform/releaser.hpp"
#include "platform/room.hpp"
#include "platform/shown.hpp"
#include "platform/signals.hpp"
#include "platform/work_file.hpp"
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
using state::work_file_state;
using stops::stop;

platform::fd_source in_stream;
platform::work_sink work_stream;

// Makes the work file; a full disk first gets back the space the program
// holds, then one more try.
template <class Make>
platform::created_work_file made_with_room(Make make) {
    platform::created_work_file work = make();
    if (platform::is_full_disk(work.error) && platform::make_room()) work = make();
    return work;
}

// The file becomes a file to change at its first occurrence, and only
// then: a file without one is only read, so a read-only file, a running
// program or a file in a directory where nothing can be made is no
// failure for it. The update check comes first, before anything of the
// occurrence shows; then the work file is made and the stream takes it.
void begin_changes() {
    check_break();
    if (int error = platform::check_update(in_stream.fd(), names.dir->fd(), names.entry_name)) {
        stops::stop_run(stop::open_file, error);
    }
    check_break();
    add_temp_names();
    const int dir = names.dir->fd();
    platform::created_work_file work = made_with_room([&] { return platform::create_unnamed_work_file(dir); });
    if (work.named) {
        // A work file under its name could not vanish unseen with a stop
        // of a file ahead: those go first.
        commit_waiting_files();
        work = made_with_room([&] { return platform::create_named_work_file(dir, names.work_tmp_name); });
    }
    if (work.error != 0) stops::stop_run(stop::open_work_file, work.error);
    platform::carry_inode_flags(in_stream.fd(), work.fd.get(), platform::flag_time::before_first_byte);
    names.work_file = work.named ? work_file_state::named : work_file_state::unnamed;
    work_stream.attach(std::move(work.fd));
}

// Records the first changed file and prints the file's announcement line.
struct announcing_events {
    const engine::replacement_rule& rule;
    const typed_strings& typed;
    bool changing = false;

    void occurrence_found() {
        if (!changing) {
            begin_changes();
            changing = true;
        }
        record_first_changed();
    }
    void announce() {
        if (rule.delete_mode) {
            say("\nDeleting << %s >> in << %s >>", shown(typed.target).c_str(), shown(names.orig_name).c_str());
        } else {
            say("\nReplacing << %s >> with << %s >> in << %s >>", shown(typed.target).c_str(),
                shown(typed.replacement).c_str(), shown(names.orig_name).c_str());
        }
    }
};

platform::file_version open_streams(state::stream_buffers buffers) {
    check_break();
    platform::open_result opened = platform::open_for_reading(names.dir->fd(), names.entry_name);
    if (opened.error == 0 && is_waiting(opened.version.identity)) {
        // A file that waits for its commit (a later filespec finds it again,
        // or another link to it): it is read once the group is committed,
        // as it would be then.
        opened.fd = platform::unique_fd();
        commit_waiting_files();
        opened = platform::open_for_reading(names.dir->fd(), names.entry_name);
    }
    if (opened.error != 0) stops::stop_run(stop::open_file, opened.error);
    // A request that came during the open finds the file as it was before:
    // no work file yet, as when the file is about to be opened.
    check_break();
    in_stream.open(std::move(opened.fd), buffers.in);
    work_stream.open(buffers.out, in_stream.fd());
    names.work_file = work_file_state::not_yet;
    return opened.version;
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

// The work file is complete: it is synced, and only then given its name.
void sync_and_name_work_file() {
    if (int error = work_stream.sync()) stops::stop_run(stop::write_out, error);
    check_break();
    if (names.work_file == work_file_state::unnamed) {
        if (int error = link_with_room(work_stream.fd())) stops::stop_run(stop::open_work_file, error);
        names.work_file = work_file_state::named;
    }
}

rewrite_outcome leave_unchanged() {
    stops::close_files(platform::pending::write);
    check_break();
    // The file is done: from here on a request finds no file in process.
    names.work_file = work_file_state::none;
    return rewrite_outcome::unchanged;
}

}  // namespace

rewrite_outcome rewrite_file(const engine::replacement_rule& rule, const typed_strings& typed,
                             state::stream_buffers buffers) {
    const platform::file_version read = open_streams(buffers);

    announcing_events events{rule, typed};
    engine::pass_result result = engine::replace_stream(in_stream, work_stream, rule, events);
    if (result.stopped != engine::failure::none) stop_for(result);

    check_break();
    if (result.match_count == 0) return leave_unchanged();
    // The last bytes go out, then the attributes, after the last write,
    // which would clear set-ID bits and capabilities.
    if (int error = work_stream.write_out()) stops::stop_run(stop::write_out, error);
    if (int error = platform::carry_attributes(in_stream.fd(), work_stream.fd())) {
        stops::stop_run(platform::is_full_disk(error) ? stop::write_out : stop::write_out_attribute, error);
    }
    // A request that came since the last look found the file in process,
    // before its sync, where a run committing it at once looks next: it is
    // committed at once then, and the request is acted on at that look.
    if (names.work_file == work_file_state::unnamed && group_takes(work_stream.size()) &&
        !platform::break_requested()) {
        // Its disk writes start now; the sync, the name and the commit come
        // in the group's turn, each step as below.
        work_stream.start_writeback();
        waiting_file waits{names, in_stream.release(), work_stream.release(), read, result.match_count};
        wait_for_commit(std::move(waits));
        return rewrite_outcome::waiting;
    }
    commit_waiting_files();
    sync_and_name_work_file();
    // The old contents are freed on a thread of their own once the commit
    // has removed their name.
    platform::unique_fd old_contents = in_stream.duplicate();
    stops::close_files(platform::pending::write);
    check_break();
    rewrite_outcome outcome = commit_work_file(result.match_count, read);
    platform::release_later(std::move(old_contents));
    return outcome;
}

}  // namespace tvx::files
