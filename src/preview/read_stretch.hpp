// Reading a stretch of a file by its offset, so that it can be read again,
// the way every read of the program goes: a break request to act on ends
// the read before it begins, with EINTR, and is acted on where the pass
// comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tvx::preview {

struct read_result {
    std::size_t size = 0;  // bytes read; fewer than asked only at the end of the file
    int error = 0;         // errno of a failed read (EINTR for a break request), else 0
};

// Fills `into` from `offset` on, up to the end of the file.
[[nodiscard]] read_result read_stretch(int fd, std::uint64_t offset, std::span<unsigned char> into);

}  // namespace tvx::preview
