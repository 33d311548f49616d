/*
 * Wraps the system calls so that a failure comes back as a value. result_of() reads errno, so
 * nothing may run between the call and it. A short count is passed on as it is, not completed
 * here.
 */
#include "platform/file_io.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/interrupted.hpp"

namespace tvx::platform {
namespace {

transferred result_of(ssize_t n) {
    if (n < 0) return {0, errno};
    return {static_cast<std::size_t>(n), 0};
}

}  // namespace

transferred read_some(int fd, void* into, std::size_t size) {
    return result_of(retry_interrupted([&] { return ::read(fd, into, size); }));
}

transferred read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
    return result_of(retry_interrupted([&] { return ::pread(fd, into, size, static_cast<off_t>(offset)); }));
}

transferred copy_range(int from_fd, std::uint64_t& offset, int to_fd, std::size_t size) {
    // The kernel advances this copy by the bytes copied: from 4096, a copy of 1000 leaves 5096. A
    // failure leaves it unchanged.
    off64_t at = static_cast<off64_t>(offset);
    transferred t = result_of(retry_interrupted([&] { return copy_file_range(from_fd, &at, to_fd, nullptr, size, 0); }));
    offset = static_cast<std::uint64_t>(at);
    return t;
}

bool is_copy_refused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

void start_disk_writes(int fd, std::uint64_t from, std::uint64_t to) {
    // An equal pair would give length 0, which sync_file_range() takes as "to the end of the
    // file"; a reversed pair would wrap around.
    if (to <= from) return;
    (void)sync_file_range(fd, static_cast<off64_t>(from), static_cast<off64_t>(to - from), SYNC_FILE_RANGE_WRITE);
}

}  // namespace tvx::platform
