/*
 * Writes a run of bytes to a descriptor in a loop that picks up after each short write.
 */
#include "platform/write_all.hpp"

#include <cerrno>

#include <unistd.h>

#include "platform/interrupted.hpp"

namespace tvx::platform {

int write_all(int fd, const void* bytes, std::size_t size, std::size_t& done) {
    const auto* start = static_cast<const unsigned char*>(bytes);
    while (done < size) {
        ssize_t n = retry_interrupted([&] { return ::write(fd, start + done, size - done); });
        // A return of 0 sets no errno, so EIO stands in and the loop ends.
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int write_all(int fd, const void* bytes, std::size_t size) {
    std::size_t done = 0;
    return write_all(fd, bytes, size, done);
}

}  // namespace tvx::platform
