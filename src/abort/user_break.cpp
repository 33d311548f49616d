#include "abort/user_break.hpp"

#include "abort/cleanup.hpp"
#include "driver/summary.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"

namespace tvx::abort {

void on_user_break(int signal_number) {
    // The work file is deleted next, so its unwritten bytes are dropped: a
    // full disk must not turn the clean-up into a close failure.
    close_files(pending::drop);
    delete_work_file();
    platform::say("\nProgram terminated by user.\n");
    note_unchanged();
    driver::print_summary();
    platform::die_by_signal(signal_number);
}

}  // namespace tvx::abort
