#include "platform/file_ops.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/interrupted.hpp"
#include "platform/proc_fd.hpp"

namespace tvx::platform {
namespace {

file_version version_of(const struct stat& st) {
    return {{st.st_dev, st.st_ino},
            static_cast<long long>(st.st_size),
            st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

bool lookup(int dir_fd, const std::string& name, struct stat& st) {
    return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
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
    // The system decides the rest (a read-only mount, a running program,
    // the permission bits for others than root) on a real write open of
    // the very file that was read; nothing is written through it.
    std::optional<std::string> same_file = proc_path_of(fd);
    int write_fd = retry_interrupted([&] {
        return same_file ? ::open(same_file->c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)
                         : ::openat(dir_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (write_fd < 0) return errno;
    ::close(write_fd);
    return 0;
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

int rename_no_replace(int dir_fd, const std::string& from, const std::string& to) {
    if (renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The filesystem refuses the flag itself: a hard link cannot replace an
    // entry either, and the old name goes only once the new one exists.
    if (linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0) return errno;
    if (unlinkat(dir_fd, from.c_str(), 0) != 0) {
        int error = errno;
        (void)unlinkat(dir_fd, to.c_str(), 0);
        return error;
    }
    return 0;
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
