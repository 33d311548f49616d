// A command line of fewer than three arguments: the two options, or the
// help screen.
#pragma once

#include "driver/run_context.hpp"

namespace tvx::driver {

// `--help` or `--version` as the one and only argument, where the help
// screen would come anyway, is answered; any other short command line
// shows the help screen. Ends the run.
[[noreturn]] void answer_short_command_line(run_context& run);

}  // namespace tvx::driver
