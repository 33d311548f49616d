#include "console/console.hpp"
#include "platform/signals.hpp"
#include "stops/cleanup.hpp"
#include "stops/run_end.hpp"
#include "stops/stops.hpp"
#include "stops/summary.hpp"

namespace tvx::stops {

void run_break_sequence(scene& s, int signal_number) {
    s.breaking = true;
    // The signals wait until the sequence has deleted the work file and
    // printed its lines; die_by_signal lets the one that asked in.
    platform::break_signals_blocked blocked;
    // The work file is deleted next, so its unwritten bytes are dropped: a
    // full disk must not turn the clean-up into a close failure.
    close_files(s, rewrite::pending::drop);
    delete_work_file(s);
    s.out.say_failure("\nProgram terminated by user.\n");
    note_unchanged(s);
    sync_directories(s);
    print_summary(s.out, s.args, s.counts);
    say_last_words(s.out);
    platform::die_by_signal(signal_number);
}

}  // namespace tvx::stops
