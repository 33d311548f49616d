#include "driver/ending.hpp"

#include <cerrno>

#include "driver/commits.hpp"

namespace tvx::driver {
namespace {

// Brings the run to where a stop or a break is acted on.
void settle_or_stop(run_context& run);

}  // namespace

stops::scene scene_for(run_context& run, const subject& about) {
    stops::summary_counts counts = run.counts;
    counts.pattern_index = about.pattern_index;
    // A waiting file that failed is ahead of the file in process, whose
    // streams are open too.
    rewrite::file_rewrite* in_process = run.file ? &*run.file : nullptr;
    return {run.out,    run.args,   counts,           about.names,  about.file,
            in_process, &run.syncs, run.failure_noted, run.breaking, run.options.diff ? 2 : 1};
}

namespace {

void settle_or_stop(run_context& run) {
    if (run.group.draining()) {
        // The failing or interrupted file is the group's front: everything
        // behind it goes unseen.
        run.group.drop_behind_front();
    } else {
        commit_waiting_or_stop(run);
    }
    // The directories that received the commits are synced right before
    // the summary that counts them, in the sequence itself.
}

}  // namespace

subject file_in_process(run_context& run) {
    if (run.file) return {run.file->names(), &*run.file, run.counts.pattern_index};
    return {run.last_names, nullptr, run.counts.pattern_index};
}

subject waiting_file(rewrite::waiting_file& waiting) {
    return {waiting.file.names(), &waiting.file, waiting.pattern_index};
}

void check_break(run_context& run, const subject& about) {
    if (run.breaking || run.deferring > 0 || !platform::break_requested()) return;
    run.breaking = true;
    int signal_number = platform::requested_break_signal();
    if (run.last_line_printed) platform::die_by_signal(signal_number);
    // The signals wait until the sequence has deleted the work file and
    // printed its lines.
    platform::break_signals_blocked blocked;
    settle_or_stop(run);
    stops::scene scene = scene_for(run, about);
    stops::run_break_sequence(scene, signal_number);
}

void check_break(run_context& run) { check_break(run, file_in_process(run)); }

void stop_run(run_context& run, const subject& about, stops::stop which, int error) {
    // Only a break request makes a call give up with EINTR.
    if (error == EINTR) check_break(run, about);
    if (run.options.keep_going && stops::concerns_one_file(which)) {
        // The files ahead of a file in process are committed first; those
        // behind a waiting file still wait, and the run goes on with them.
        if (!run.group.draining()) commit_waiting_or_stop(run);
        stops::scene scene = scene_for(run, about);
        stops::report_and_keep_going(scene, which, error);
        throw file_given_up{};
    }
    settle_or_stop(run);
    stops::scene scene = scene_for(run, about);
    stops::stop_run(scene, which, error);
}

void report_and_go_on(run_context& run, const subject& about, stops::goes_on which, int error,
                      const std::string& shown_subject) {
    stops::scene scene = scene_for(run, about);
    stops::report_and_go_on(scene, which, error, shown_subject);
}

}  // namespace tvx::driver
