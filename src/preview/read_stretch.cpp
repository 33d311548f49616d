/*
 * Gathers one stretch of a file from as many reads as it takes, until the buffer is full.
 */
#include "preview/read_stretch.hpp"

#include <cerrno>

#include "platform/file_io.hpp"
#include "platform/signals.hpp"

namespace tvx::preview {

read_result read_stretch(int fd, std::uint64_t offset, std::span<unsigned char> into) {
    if (platform::break_can_be_acted_on()) return {0, EINTR};
    read_result result;
    while (result.size < into.size()) {
        platform::transferred t =
            platform::read_at(fd, into.data() + result.size, into.size() - result.size, offset + result.size);
        // Bytes that arrived before the error stay counted; offset_source hands them out and then
        // reads on after them.
        if (t.error != 0) {
            result.error = t.error;
            return result;
        }
        if (t.bytes == 0) break;
        result.size += t.bytes;
    }
    return result;
}

}  // namespace tvx::preview
