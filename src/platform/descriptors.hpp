// How many file descriptors the process may hold, and holds.
#pragma once

#include <cstddef>
#include <optional>

namespace tvx::platform {

// The soft limit of open descriptors (RLIMIT_NOFILE); nothing when there
// is none.
[[nodiscard]] std::optional<std::size_t> descriptor_limit();

// The descriptors open now, counted in /proc/self/fd; nothing where it
// cannot be read.
[[nodiscard]] std::optional<std::size_t> descriptors_in_use();

}  // namespace tvx::platform
