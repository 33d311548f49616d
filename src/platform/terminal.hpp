// The terminal: whether a descriptor is one, its width and the columns of
// a character on it, and one key read with echo and line editing off.
#pragma once

#include <cstddef>

namespace tvx::platform {

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

[[nodiscard]] bool is_terminal(int fd);

// True when `a` and `b` are both the same terminal: what one writes moves
// the other's cursor.
[[nodiscard]] bool is_same_terminal(int a, int b);

// The columns of the terminal on `fd`, or 0 where it does not tell.
[[nodiscard]] std::size_t terminal_columns(int fd);

// The columns that a terminal gives the printable character `c`: 2 for a
// wide one (most East Asian characters, emoji), 0 for one that joins the
// one before it (a combining mark), else 1; as the system's table for
// UTF-8 has it, whatever the locale of the environment. 1 where the
// system has no such table, and for a character the table does not know.
[[nodiscard]] std::size_t character_columns(char32_t c);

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
