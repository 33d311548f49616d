/*
 * Ends the progress line, reports a lost standard output and lets that loss decide the exit
 * status.
 */
#include "stops/run_end.hpp"

#include <cstring>

#include "console/console.hpp"

namespace tvx::stops {

void say_last_words(console::console& out) {
    out.end_progress();
    if (out.output_error() == 0) return;
    out.say_on_standard_error("tvx: error writing standard output: %s\n", std::strerror(out.output_error()));
}

int end_status(console::console& out, int status, int failure_status) {
    say_last_words(out);
    // After a lost output, a `status` of 0 becomes 1 by default.
    return out.output_error() != 0 ? failure_status : status;
}

}  // namespace tvx::stops
