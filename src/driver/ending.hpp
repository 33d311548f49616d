// Every place where the run can end, as the driver calls it: the look for
// a break request and the stops, each after the run is brought to where
// it is acted on (the files that wait ahead of it committed, or those
// behind a failing waiting file dropped; the directories synced), so that
// the run ends exactly as if every file had been committed before the next
// was opened.
#pragma once

#include <string>

#include "driver/run_context.hpp"
#include "platform/signals.hpp"
#include "rewrite/commit_group.hpp"
#include "rewrite/file_rewrite.hpp"
#include "stops/stops.hpp"

namespace tvx::driver {

// The file a stop or a break concerns: its names, its rewrite (none
// between files), and the filespec that found it.
struct subject {
    const rewrite::file_names& names;
    rewrite::file_rewrite* file;
    int pattern_index;
};

// The file in process (or the last one, by its names).
[[nodiscard]] subject file_in_process(run_context& run);

// A file that waits in the group.
[[nodiscard]] subject waiting_file(rewrite::waiting_file& waiting);

// What a stop's lines and steps act on, for the file `about`.
[[nodiscard]] stops::scene scene_for(run_context& run, const subject& about);

// Acts on a break request, if one is recorded and no commit holds it back:
// the break sequence, which does not return.
void check_break(run_context& run, const subject& about);
void check_break(run_context& run);

// The stop `which` of the file `about`. An error of EINTR is a call that a
// break request interrupted: the break is acted on instead. In a run that
// keeps going, a stop of one file is reported and the file given up: this
// throws file_given_up, which the loop over the files (or the drain of the
// group, for a waiting file) catches to go on with the next file.
[[noreturn]] void stop_run(run_context& run, const subject& about, stops::stop which, int error);

// What a run that keeps going throws from a stop of one file, once its
// lines are out and its work file is gone.
struct file_given_up {};

// A failure after which the run goes on: its line and notices. The caller
// looks for a break request afterwards.
void report_and_go_on(run_context& run, const subject& about, stops::goes_on which, int error,
                      const std::string& shown_subject = {});

// Holds back break requests for its lifetime, the break signals blocked: a
// request that arrives meanwhile is acted on at the first look after it.
class break_deferred {
public:
    explicit break_deferred(run_context& run) : run_(run) { ++run_.deferring; }
    ~break_deferred() { --run_.deferring; }
    break_deferred(const break_deferred&) = delete;
    break_deferred& operator=(const break_deferred&) = delete;

private:
    run_context& run_;
    platform::break_signals_blocked blocked_;
};

}  // namespace tvx::driver
