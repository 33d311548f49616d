/*
 * Creates a work file relative to an open directory descriptor, unnamed or under a given name, and
 * later links an unnamed one into place through its /proc path. Failures come back as errno
 * values.
 */
#include "platform/work_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/interrupted.hpp"
#include "platform/proc_fd.hpp"

namespace tvx::platform {

namespace {

constexpr mode_t owner_only = S_IRUSR | S_IWUSR;

}  // namespace

created_work_file create_unnamed_work_file(int dir_fd) {
    // Without /proc/self/fd an unnamed file could never be linked.
    if (!proc_path_of(dir_fd)) return {unique_fd(), true, 0};
    int fd = retry_interrupted([&] { return ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, owner_only); });
    if (fd >= 0) return {unique_fd(fd), false, 0};
    // A kernel that does not know O_TMPFILE sees a directory opened for writing and gives EISDIR.
    // These errors select the named way; another, such as ENOSPC, is returned.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return {unique_fd(), true, 0};
    return {unique_fd(), false, errno};
}

created_work_file create_named_work_file(int dir_fd, const std::string& name) {
    int fd = retry_interrupted([&] {
        return ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only);
    });
    if (fd < 0) return {unique_fd(), true, errno};
    return {unique_fd(fd), true, 0};
}

int link_work_file(int fd, int dir_fd, const std::string& name) {
    // The path is a symlink to the open file, hence AT_SYMLINK_FOLLOW below.
    std::optional<std::string> self = proc_path_of(fd);
    if (!self) return ENOENT;
    // A link never replaces an entry: a name someone made meanwhile stays.
    return linkat(AT_FDCWD, self->c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace tvx::platform
