/*
 * Fills a buffer from a given file offset with pread, which leaves the descriptor's own position
 * where it was.
 */
#include "preview/read_at.hpp"

#include <cerrno>

#include <unistd.h>

#include "platform/interrupted.hpp"
#include "platform/signals.hpp"

namespace tvx::preview {

read_result read_at(int fd, std::uint64_t offset, std::span<unsigned char> into) {
    platform::check_break();
    read_result result;
    while (result.size < into.size()) {
        // One read may bring less than was asked, so the next begins after the bytes that have
        // arrived.
        ssize_t n = platform::retry_interrupted([&] {
            return ::pread(fd, into.data() + result.size, into.size() - result.size,
                           static_cast<off_t>(offset + result.size));
        });
        if (n < 0) {
            result.error = errno;
            return result;
        }
        if (n == 0) break;
        result.size += static_cast<std::size_t>(n);
    }
    return result;
}

}  // namespace tvx::preview
