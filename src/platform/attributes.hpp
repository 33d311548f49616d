// Carrying the file's owner, group, permission bits, extended attributes
// and inode flags to its work file.
#pragma once

namespace tvx::platform {

// Makes the work file `to_fd` the file `from_fd`'s: its owner and group
// (which the update check made sure can be given), exactly its extended
// attributes (POSIX ACLs and file capabilities included; those the work
// file got from its directory are removed, so that it never grants
// anyone more than the file did), exactly its permission bits, set-ID
// bits included, and its inode flags where the filesystem takes them.
// Called after the last write, since a write clears set-ID bits and file
// capabilities. Returns 0, or the errno of the first attribute that
// could not be read from the file or set on or removed from the work
// file (ENOSPC, EDQUOT, EOPNOTSUPP, EIO...): the work file must not then
// take the file's name. All of it can be made again after a failure. A
// refused inode flag is no failure.
[[nodiscard]] int carry_attributes(int from_fd, int to_fd);

}  // namespace tvx::platform
