// The terminal: whether a descriptor is one, its width, and one key read
// with echo and line editing off.
#pragma once

#include <cstddef>

namespace tvx::platform {

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

[[nodiscard]] bool is_terminal(int fd);

// The columns of the terminal on `fd`, or 0 where it does not tell.
[[nodiscard]] std::size_t terminal_columns(int fd);

enum class key_read {
    key,          // a key came (or the end of input, or a closed input)
    interrupted,  // a break request is to be acted on first
};

// Waits for one byte on standard input. On a terminal the key is read with
// echo and line editing off and signals on, and the terminal's settings
// are restored before this returns, on an interruption too. The break
// signals are let in atomically with the wait, so a request never hides
// behind a blocking read.
[[nodiscard]] key_read read_one_key();

}  // namespace tvx::platform
