// Reading a file by its offset, so that a stretch can be read again. (It
// belongs with the operating-system floor; it lives here until that floor
// has a home for it.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tvx::preview {

struct read_result {
    std::size_t size = 0;  // bytes read; fewer than asked only at the end of the file
    int error = 0;         // errno of a failed read, else 0
};

// Fills `into` from `offset` on, up to the end of the file. A break
// request is looked at first, as before every read of the program; an
// interrupted read goes to the break check and is then made again.
[[nodiscard]] read_result read_at(int fd, std::uint64_t offset, std::span<unsigned char> into);

}  // namespace tvx::preview
