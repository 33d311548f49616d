// Reaching an open file again through /proc/self/fd, where the system has
// it: the way to link a file that has no name yet, and to open the very
// file a descriptor stands for, without a path that someone could swap.
#pragma once

#include <optional>
#include <string>

namespace tvx::platform {

// "/proc/self/fd/N" for `fd`, or nothing where /proc/self/fd is missing
// (looked at once per run).
std::optional<std::string> proc_path_of(int fd);

}  // namespace tvx::platform
