/*
 * Fills the gaps among descriptors 0 to 2 in rising order, lowest first, and stops at the first
 * failure.
 */
#include "platform/standard_fds.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tvx::platform {

bool ensure_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        // The lowest free descriptor is the closed one.
        int null_fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null_fd < 0) return false;
        // When open already returned fd, the close below would reopen the gap.
        if (null_fd != fd) {
            int placed = dup2(null_fd, fd);
            ::close(null_fd);
            if (placed != fd) return false;
        }
    }
    return true;
}

}  // namespace tvx::platform
