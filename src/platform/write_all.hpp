// Writing a whole run of bytes to a descriptor, the one way the program
// does it for its console and its work file.
#pragma once

#include <cstddef>

namespace tvx::platform {

// Writes all `size` bytes. A short write is retried for the rest; an
// interrupted one goes to the break check and is then retried. A write
// that makes no progress fails: returns its errno (ENOSPC on a full disk),
// else 0.
[[nodiscard]] int write_all(int fd, const void* bytes, std::size_t size);

}  // namespace tvx::platform
