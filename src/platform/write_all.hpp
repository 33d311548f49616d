// Writing a whole run of bytes to a descriptor, the one way the program
// does it for its console and its work file.
#pragma once

#include <cstddef>

namespace tvx::platform {

// How a write that meets a full disk goes on.
enum class on_full_disk { fail, make_room_once };

// Writes all `size` bytes. A short write is retried for the rest; an
// interrupted one goes to the break check and is then retried. A write
// that makes no progress fails: returns its errno (ENOSPC on a full disk),
// else 0; with `make_room_once`, a full disk first gets one chance to free
// what the program holds (room.hpp).
[[nodiscard]] int write_all(int fd, const void* bytes, std::size_t size, on_full_disk full = on_full_disk::fail);

}  // namespace tvx::platform
