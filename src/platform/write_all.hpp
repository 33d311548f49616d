// Writing a whole run of bytes to a descriptor, the one way the program
// does it for its console and its work file.
#pragma once

#include <cstddef>

namespace tvx::platform {

// Writes the `size` bytes at `bytes`, from `done` of them on; `done` grows
// with every byte written, so that a caller may try again after a failure
// without writing anything twice. A short write is retried for the rest;
// an interrupted one as retry_interrupted() says. A write that makes no
// progress fails. Returns 0, or the errno of the failure (ENOSPC on a full
// disk, EINTR for a break request to act on).
[[nodiscard]] int write_all(int fd, const void* bytes, std::size_t size, std::size_t& done);

// The same from the first byte, for a caller that does not try again.
[[nodiscard]] int write_all(int fd, const void* bytes, std::size_t size);

}  // namespace tvx::platform
