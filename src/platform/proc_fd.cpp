/*
 * Builds the path from the number alone, without checking that `fd` is open; the first call's
 * stat() decides availability.
 */
#include "platform/proc_fd.hpp"

#include <sys/stat.h>

namespace tvx::platform {

std::optional<std::string> proc_path_of(int fd) {
    static const bool available = [] {
        struct stat st;
        return stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode);
    }();
    if (!available) return std::nullopt;
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace tvx::platform
