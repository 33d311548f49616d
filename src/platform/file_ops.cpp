#include "platform/file_ops.hpp"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/interrupted.hpp"

namespace tvx::platform {

namespace {

open_result open_retrying(const std::string& path, int flags, mode_t mode) {
    int fd = retry_interrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return {unique_fd(), errno, {}};
    return {unique_fd(fd), 0, {}};
}

void copy_extended_attributes(int from_fd, int to_fd) {
    ssize_t size = flistxattr(from_fd, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = flistxattr(from_fd, names.data(), names.size());
    if (size <= 0) return;
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
        const char* name = names.data() + at;
        at += std::string_view(name).size() + 1;
        ssize_t length = fgetxattr(from_fd, name, nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<std::size_t>(length));
        length = fgetxattr(from_fd, name, value.data(), value.size());
        if (length < 0) continue;
        (void)fsetxattr(to_fd, name, value.data(), static_cast<std::size_t>(length), 0);
    }
}

}  // namespace

open_result open_for_update(const std::string& path) {
    open_result opened = open_retrying(path, O_RDWR | O_NOFOLLOW, 0);
    if (opened.error != 0) return opened;
    struct stat st;
    if (fstat(opened.fd.get(), &st) != 0) return {unique_fd(), errno, {}};
    if (!S_ISREG(st.st_mode)) return {unique_fd(), EINVAL, {}};
    // Root may write anything; a file that grants write access to nobody
    // is read-only all the same and must not be rewritten.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return {unique_fd(), EACCES, {}};
    opened.identity = {st.st_dev, st.st_ino};
    return opened;
}

open_result create_work_file(const std::string& path) {
    return open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR);
}

void carry_attributes(int from_fd, int to_fd) {
    struct stat st;
    if (fstat(from_fd, &st) != 0) return;
    bool owner_carried = fchown(to_fd, st.st_uid, st.st_gid) == 0;
    mode_t carried_bits = owner_carried ? 07777 : 01777;
    (void)fchmod(to_fd, (st.st_mode & carried_bits) | S_IRUSR | S_IWUSR);
    // After the mode: the access ACL, if any, is the finer form of it.
    copy_extended_attributes(from_fd, to_fd);
}

bool still_names(const std::string& path, const file_identity& identity) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && file_identity{st.st_dev, st.st_ino} == identity;
}

int sync_data(int fd) {
    return retry_interrupted([&] { return fdatasync(fd); }) == 0 ? 0 : errno;
}

int rename_no_replace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The filesystem refuses the flag itself: a hard link cannot replace an
    // entry either, and the old name goes only once the new one exists.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    if (unlink(from.c_str()) != 0) {
        int error = errno;
        (void)unlink(to.c_str());
        return error;
    }
    return 0;
}

int remove_name(const std::string& path) {
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace tvx::platform
