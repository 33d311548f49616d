// Opening, creating, syncing, renaming and removing the files of one
// rewrite. Every call returns what happened and prints nothing.
#pragma once

#include <string>

#include "platform/unique_fd.hpp"

namespace tvx::platform {

// Which file a name stood for when it was opened.
struct file_identity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const file_identity&) const = default;
};

// An open file, or the errno of the failed open.
struct open_result {
    unique_fd fd;
    int error = 0;
    file_identity identity;
};

// The file in process, opened for update without following a link. A
// descriptor that is not a regular file fails (EINVAL), and so does a file
// whose permission bits grant write access to nobody (EACCES), also for
// root.
[[nodiscard]] open_result open_for_update(const std::string& path);

// The work file: created new (never an existing entry), owner read and
// write only.
[[nodiscard]] open_result create_work_file(const std::string& path);

// Gives the work file the owner, group, permission bits and extended
// attributes of the file in process, as far as the process may. Failures
// are ignored: the contents are what must not be lost.
void carry_attributes(int from_fd, int to_fd);

// True when `path` still names the file of `identity` itself, not a link
// or another file that took the name.
[[nodiscard]] bool still_names(const std::string& path, const file_identity& identity);

// Makes the file's written data durable. Returns 0 or errno.
[[nodiscard]] int sync_data(int fd);

// Renames without ever replacing an existing entry. Returns 0 or errno.
[[nodiscard]] int rename_no_replace(const std::string& from, const std::string& to);

// Removes one name. Returns 0 or errno.
[[nodiscard]] int remove_name(const std::string& path);

}  // namespace tvx::platform
