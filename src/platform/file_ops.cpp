#include "platform/file_ops.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/caller.hpp"
#include "platform/inode_flags.hpp"
#include "platform/interrupted.hpp"

namespace tvx::platform {

file_version version_of(const struct stat& st) {
    return {{st.st_dev, st.st_ino},
            static_cast<long long>(st.st_size),
            st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

namespace {

bool lookup(int dir_fd, const std::string& name, struct stat& st) {
    return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The work file belongs to the caller: the commit must be able to give it
// the file's owner and group, or the changed file would be the caller's;
// and in a sticky directory that the caller does not own, only the
// owner of the file may swap its name away.
int commit_can_keep(const struct stat& file, int dir_fd) {
    const uid_t caller = caller_uid();
    if (!has_capability(capability::chown) && (file.st_uid != caller || !is_caller_group(file.st_gid))) {
        return EPERM;
    }
    if (file.st_uid == caller || has_capability(capability::fowner)) return 0;
    struct stat dir;
    if (fstat(dir_fd, &dir) != 0) return errno;
    return (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != caller ? EPERM : 0;
}

}  // namespace

open_result open_for_reading(int dir_fd, const std::string& name) {
    // Not blocking: an entry swapped for a FIFO since the search must fail
    // here, not wait for a writer. A regular file's reads do not heed the
    // flag, so it stays.
    int fd = retry_interrupted([&] {
        return ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) return {unique_fd(), errno, {}};
    unique_fd opened(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return {unique_fd(), errno, {}};
    if (!S_ISREG(st.st_mode)) return {unique_fd(), EINVAL, {}};
    return {std::move(opened), 0, version_of(st)};
}

int check_update(int fd, int dir_fd, const std::string& name) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    // Root may write anything; a file that grants write access to nobody
    // is read-only all the same and must not be rewritten.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    if (is_immutable_or_append_only(fd)) return EPERM;
    // The kernel's check, not a write open: on overlayfs a write open
    // copies a lower-layer file up, which changes it, and a running
    // program refuses one (ETXTBSY) that the swap does not need.
    if (faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return commit_can_keep(st, dir_fd);
}

bool still_names(int dir_fd, const std::string& name, const file_identity& identity) {
    struct stat st;
    return lookup(dir_fd, name, st) && file_identity{st.st_dev, st.st_ino} == identity;
}

bool still_as_read(int dir_fd, const std::string& name, const file_version& version) {
    struct stat st;
    return lookup(dir_fd, name, st) && S_ISREG(st.st_mode) && version_of(st) == version;
}

int exchange_names(int dir_fd, const std::string& a, const std::string& b) {
    return renameat2(dir_fd, a.c_str(), dir_fd, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool is_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

int rename_over(int dir_fd, const std::string& from, const std::string& to) {
    return renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 ? 0 : errno;
}

int remove_name(int dir_fd, const std::string& name) {
    return unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int sync_file(int fd) { return retry_interrupted([&] { return fsync(fd); }) == 0 ? 0 : errno; }

int sync_directory(int dir_fd) {
    // The held descriptor serves lookups only; a sync needs one opened for
    // reading, taken through it.
    int fd = retry_interrupted([&] { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return errno;
    int error = sync_file(fd);
    ::close(fd);
    return error;
}

}  // namespace tvx::platform

namespace tvx::platform {

std::optional<unsigned long long> file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<unsigned long long>(st.st_size);
}

}  // namespace tvx::platform
