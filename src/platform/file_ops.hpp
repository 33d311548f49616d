// Opening, checking, renaming, removing and syncing the files of one
// rewrite. Every call reaches the file through the descriptor of the
// directory that the search read, never through a path again, and returns
// what happened; none prints.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

struct stat;

namespace tvx::platform {

// Which file a name stood for.
struct file_identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const file_identity&) const = default;
};

// The file as it was when it was opened: a file another program writes or
// appends to in place changes at least one of these.
struct file_version {
    file_identity identity;
    long long size = 0;
    long long modified_s = 0, modified_ns = 0;
    long long changed_s = 0, changed_ns = 0;
    bool operator==(const file_version&) const = default;
};

// The version that a stat of the file gives.
[[nodiscard]] file_version version_of(const struct stat& st);

// An open file, or the errno of the failed open.
struct open_result {
    unique_fd fd;
    int error = 0;
    file_version version;
};

// The file in process, opened for reading by its name in `dir_fd` without
// following a link. A descriptor that is not a regular file fails (EINVAL),
// and a name that is a link fails (ELOOP).
[[nodiscard]] open_result open_for_reading(int dir_fd, const std::string& name);

// Whether the open file `fd`, `name` in `dir_fd`, may be changed, and its
// commit keep what it must; nothing is opened for writing. EACCES when
// its permission bits grant write access to nobody, also for root; EPERM
// when it is immutable or append-only; otherwise the kernel's access
// check for the effective ids decides (EROFS, EACCES, EPERM). Then EPERM
// where the caller could not give its work file the file's owner and
// group, or where a sticky directory would refuse the swap. Returns 0 or
// errno.
[[nodiscard]] int check_update(int fd, int dir_fd, const std::string& name);

// True when `name` in `dir_fd` is still the file of `identity` itself, not
// a link or another file that took the name.
[[nodiscard]] bool still_names(int dir_fd, const std::string& name, const file_identity& identity);

// True when `name` in `dir_fd` is still the file that was read, as it was
// read: same file, size, modification and change time.
[[nodiscard]] bool still_as_read(int dir_fd, const std::string& name, const file_version& version);

// Swaps what the two names stand for, in one step. Returns 0 or errno.
[[nodiscard]] int exchange_names(int dir_fd, const std::string& a, const std::string& b);

// True for the errors that tell that the kernel or the filesystem cannot
// swap two names at all.
[[nodiscard]] bool is_unsupported(int error);

// Gives `to` the file that `from` names, replacing what `to` named in one
// step (a plain rename). Returns 0 or errno.
[[nodiscard]] int rename_over(int dir_fd, const std::string& from, const std::string& to);

// Removes one name (never a directory). Returns 0 or errno.
[[nodiscard]] int remove_name(int dir_fd, const std::string& name);

// Makes a file's data and attributes durable. Returns 0 or errno.
[[nodiscard]] int sync_file(int fd);

// Makes the entries of a directory durable. Returns 0 or errno.
[[nodiscard]] int sync_directory(int dir_fd);

}  // namespace tvx::platform

namespace tvx::platform {

// The size of the open file `fd`, or nothing when it cannot be told.
[[nodiscard]] std::optional<unsigned long long> file_size(int fd);

}  // namespace tvx::platform
