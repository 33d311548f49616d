// Reading and copying the bytes of open files, and starting their disk
// writes: the calls the streams of a rewrite are made of. Each returns
// what happened; an interrupted call is made again as retry_interrupted()
// says.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvx::platform {

// A count of bytes, or the errno of the failure.
struct transferred {
    std::size_t bytes = 0;
    int error = 0;
};

// Reads at most `size` bytes at the file position of `fd`: 0 bytes at the
// end of the file.
[[nodiscard]] transferred read_some(int fd, void* into, std::size_t size);

// Reads at most `size` bytes at `offset`, without moving the file position.
[[nodiscard]] transferred read_at(int fd, void* into, std::size_t size, std::uint64_t offset);

// Copies at most `size` bytes of `from_fd` at `offset` (which grows by what
// was copied) to the file position of `to_fd`, inside the kernel.
[[nodiscard]] transferred copy_range(int from_fd, std::uint64_t& offset, int to_fd, std::size_t size);

// True for the errors of copy_range() that tell that the kernel or the
// filesystem refuses the call itself: the bytes must be read and written.
[[nodiscard]] bool is_copy_refused(int error);

// Starts the disk writes of the bytes from `from` up to `to` of `fd`,
// without waiting for them. A failure shows at the sync.
void start_disk_writes(int fd, std::uint64_t from, std::uint64_t to);

}  // namespace tvx::platform
