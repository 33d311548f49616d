#include "platform/write_all.hpp"

#include <cerrno>

#include <unistd.h>

#include "platform/interrupted.hpp"
#include "platform/room.hpp"

namespace tvx::platform {

int write_all(int fd, const void* bytes, std::size_t size, on_full_disk full) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    bool room_made = false;
    while (size > 0) {
        ssize_t n = retry_interrupted([&] { return ::write(fd, at, size); });
        if (n < 0 && is_full_disk(errno) && full == on_full_disk::make_room_once && !room_made) {
            int error = errno;
            room_made = true;
            if (make_room()) continue;
            errno = error;
        }
        if (n <= 0) return n < 0 ? errno : EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace tvx::platform
