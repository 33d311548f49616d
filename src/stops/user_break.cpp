#include "stops/user_break.hpp"

#include "platform/console.hpp"
#include "platform/signals.hpp"
#include "state/summary.hpp"
#include "stops/cleanup.hpp"
#include "stops/stops.hpp"

namespace tvx::stops {

void on_user_break(int signal_number) {
    run_before_acting();
    // The work file is deleted next, so its unwritten bytes are dropped: a
    // full disk must not turn the clean-up into a close failure.
    close_files(platform::pending::drop);
    delete_work_file();
    platform::say("\nProgram terminated by user.\n");
    note_unchanged();
    state::print_summary();
    platform::die_by_signal(signal_number);
}

}  // namespace tvx::stops
