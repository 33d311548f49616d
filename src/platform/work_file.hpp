// The work file of a changed file: made in the file's directory, without a
// name where the system allows it, so that a run killed while it writes
// leaves nothing behind; it gets its name only once it is complete and
// durable, right before the commit.
#pragma once

#include <string>

#include "platform/unique_fd.hpp"

namespace tvx::platform {

struct created_work_file {
    unique_fd fd;
    bool named = false;  // made under its name, not unnamed
    int error = 0;
};

// Makes the work file in `dir_fd`, owner read and write only, without a
// name, where the kernel and the filesystem allow it and a link can be
// made later. `named` tells that this cannot be done here (error 0 then):
// the work file must be made under its name instead.
[[nodiscard]] created_work_file create_unnamed_work_file(int dir_fd);

// Makes the work file under `name` in `dir_fd`, owner read and write only,
// never over an existing entry (EEXIST).
[[nodiscard]] created_work_file create_named_work_file(int dir_fd, const std::string& name);

// Gives the unnamed work file `fd` the name `name` in `dir_fd`, without
// replacing an entry. Returns 0 or errno.
[[nodiscard]] int link_work_file(int fd, int dir_fd, const std::string& name);

}  // namespace tvx::platform
