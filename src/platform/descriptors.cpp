#include "platform/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/interrupted.hpp"

namespace tvx::platform {

std::optional<std::size_t> descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::optional<std::size_t> descriptors_in_use() {
    int fd = retry_interrupted([] { return ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return std::nullopt;
    // The entries by getdents64 itself: a DIR stream would take memory of
    // its own for what is a count.
    std::size_t count = 0;
    alignas(8) char buffer[4096];
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] != '.') ++count;
        }
    }
    ::close(fd);
    // The listing's own descriptor was among them.
    return count - 1;
}

}  // namespace tvx::platform
