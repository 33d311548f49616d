// The last words of every end of the run: the progress line goes for good,
// and a run whose standard output could not be written (the reader that
// went away aside) tells so on standard error, since its messages are
// lost, and does not end as a success.
#pragma once

#include "stops/exit_status.hpp"

namespace tvx::console {
class console;
}

namespace tvx::stops {

// Where the run ends with an exit whose status would be `status`: the last
// words, and the status to exit with, `failure_status` (a preview's is its
// own) in the place of any other after a lost output.
[[nodiscard]] int end_status(console::console& out, int status, int failure_status = failure);

// Where the run ends by a signal, whose death tells nothing of the
// messages: the last words.
void say_last_words(console::console& out);

}  // namespace tvx::stops
