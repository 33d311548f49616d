#include "driver/commits.hpp"

#include <cinttypes>
#include <optional>
#include <utility>

#include "platform/signals.hpp"
#include "rewrite/full_disk.hpp"
#include "stops/stops.hpp"

namespace tvx::driver {
namespace {

using stops::stop;

void print_count_line(run_context& run, std::uint64_t match_count) {
    run.out.say(" %" PRIu64 " %s", match_count, match_count == 1 ? "TIME" : "TIMES");
}

void note_committed_directory(run_context& run, const subject& about, const rewrite::file_rewrite& file) {
    if (auto failure = run.syncs.note(file.shared_directory(), file.names().orig_name, file.entry())) {
        report_and_go_on(run, about, stops::goes_on::directory_sync, failure->error, failure->shown);
    }
}

// The window, from the link of the work file to the removal of the old
// contents: the link, the look, the swap, the look and the removal follow
// each other with no other call between them, so that the one moment with
// a second name of the contents is as short as the kernel allows (a kill
// there leaves one complete copy under the drawn name). The descriptors
// are closed only afterwards. A break request waits from the link to the
// count line: the names always tell where the contents are, and the file
// is counted before the request is acted on.
commit_outcome commit_now(run_context& run, const subject& about, rewrite::file_rewrite& file,
                          std::uint64_t match_count) {
    break_deferred no_break_inside(run);
    if (int error = rewrite::once_more_on_full_disk(&run, [&] { return file.name_work_file(); })) {
        stop_run(run, about, stop::open_work_file, error);
    }
    rewrite::commit_result result = file.commit();
    using rewrite::commit_failure;
    switch (result.failure) {
    case commit_failure::none:
    case commit_failure::swap: break;
    case commit_failure::not_as_read: stop_run(run, about, stop::backup_rename, result.error);
    case commit_failure::newer_kept: stop_run(run, about, stop::newer_kept, result.error);
    case commit_failure::old_contents_kept: stop_run(run, about, stop::old_contents_delete, result.error);
    }
    commit_outcome outcome = commit_outcome::changed;
    if (result.committed()) {
        print_count_line(run, match_count);
        note_committed_directory(run, about, file);
    } else {
        // The file never left its name; its work file goes.
        report_and_go_on(run, about,
                         rewrite::is_full_disk(result.error) ? stops::goes_on::work_rename_full_disk
                                                             : stops::goes_on::work_rename,
                         result.error);
        outcome = commit_outcome::not_committed;
    }
    // The old contents of a committed file, whose name is gone now, are
    // freed on a thread of their own: the last close of a large file takes
    // a while.
    platform::unique_fd old_contents = file.take_old_contents();
    if (int error = file.close_streams(rewrite::pending::write)) stop_run(run, about, stop::close_streams, error);
    // A file that waited closed its input before it waited: its old
    // contents went with their name, on this thread. Either way a full
    // disk from now on may find their space free.
    if (old_contents.is_open()) {
        run.releases.release_later(std::move(old_contents));
    } else if (result.committed()) {
        run.releases.freed_here();
    }
    return outcome;
}

}  // namespace

void commit_or_stop(run_context& run, const subject& about, rewrite::file_rewrite& file,
                    std::uint64_t match_count) {
    // The work file is complete: it is synced, and only then given its name.
    if (int error = file.make_durable()) stop_run(run, about, stop::write_out, error);
    check_break(run, about);
    // Before the window: reading the file again may take a while.
    if (int error = file.check_bytes_as_read()) stop_run(run, about, stop::backup_rename, error);
    check_break(run, about);
    // Where the old contents are freed on a thread of their own, a file
    // that waited holds them again for the commit's removal, so that their
    // last close comes there.
    if (run.jobs > 1) file.hold_old_contents();
    commit_outcome outcome = commit_now(run, about, file, match_count);
    if (outcome == commit_outcome::changed) {
        ++run.counts.files_changed;
    } else {
        run.failure_noted = true;
    }
    // A request that came during the commit is acted on only now, so that
    // its summary counts the file that was committed.
    check_break(run, about);
}

void commit_waiting_or_stop(run_context& run) {
    rewrite::commit_group& group = run.group;
    if (group.empty()) {
        group.stop_holding();
        return;
    }
    // A request recorded before the group's turn came while a file behind
    // the waiting ones was at work, or after the last of them: a run that
    // commits each file at once had committed them all by then. So it
    // waits for them, as it waits for a commit, and is acted on where the
    // caller looks next, at the file it came to.
    std::optional<break_deferred> request_waits;
    if (platform::break_requested()) request_waits.emplace(run);
    group.begin_draining();
    // The disk confirms the group's syncs together when they are all under
    // way at once; each commit still comes only after its own succeeded.
    if (run.jobs > 1 && group.size() > 1) group.sync_in_background(run.sync_workers);
    while (!group.empty()) {
        // The front's own lines: those of the first file to wait are out
        // already.
        group.write_front_lines();
        rewrite::waiting_file& front = group.front();
        try {
            commit_or_stop(run, waiting_file(front), front.file, front.match_count);
        } catch (const file_given_up&) {
            // Its failure is told; the files behind it go on.
        }
        // A work file that its clean-up could not delete stays on disk.
        front.file.keep_work_file_on_disk();
        group.pop_front();
    }
    group.end_draining();
}

void sync_directories_or_break(run_context& run) {
    // Each sync is a step of the commits before the summary: a request that
    // came during it is acted on before the summary, whose files are
    // committed and synced.
    for (std::optional<rewrite::sync_failure> failure; run.syncs.sync_next(failure);) {
        if (failure) {
            report_and_go_on(run, file_in_process(run), stops::goes_on::directory_sync, failure->error,
                             failure->shown);
        }
        check_break(run);
    }
}

}  // namespace tvx::driver
