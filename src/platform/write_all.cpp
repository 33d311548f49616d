#include "platform/write_all.hpp"

#include <cerrno>

#include <unistd.h>

#include "platform/interrupted.hpp"

namespace tvx::platform {

int write_all(int fd, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        ssize_t n = retry_interrupted([&] { return ::write(fd, at, size); });
        if (n <= 0) return n < 0 ? errno : EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace tvx::platform
