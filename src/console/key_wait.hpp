// The help screen's wait for one key.
#pragma once

namespace tvx::console {

// True when standard input and standard output are both terminals: only
// someone who sees the prompt presses the key (with the output going to a
// file, nobody does).
[[nodiscard]] bool key_can_be_pressed();

// Waits for one key on standard input (on a terminal with echo and line
// editing off and signals on, its settings restored afterwards). True once
// a key (or the end of input, or a closed input) has come; false when a
// break request came first, with the terminal itself again: the caller
// acts on it, and waits again should it go on.
[[nodiscard]] bool wait_for_key();

}  // namespace tvx::console
