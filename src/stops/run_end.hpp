// The last words of every end of the run: a run whose standard output
// could not be written (the reader that went away aside) tells so on
// standard error, since its messages are lost, and does not end as a
// success.
#pragma once

#include "stops/exit_status.hpp"

namespace tvx::console {
class console;
}

namespace tvx::stops {

// Where the run ends with an exit whose status would be `status`: tells a
// lost output and returns the status to exit with, a failure in the place
// of a success.
[[nodiscard]] exit_status end_status(console::console& out, exit_status status);

// Where the run ends by a signal, whose death tells nothing of the
// messages: tells a lost output.
void tell_lost_output(console::console& out);

}  // namespace tvx::stops
