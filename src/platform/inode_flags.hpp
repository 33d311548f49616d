// The inode flags that lsattr shows: those that refuse every change of a
// file, and carrying the others from a file to its work file.
#pragma once

namespace tvx::platform {

// True when the file's flags refuse a change of its contents or its name
// (immutable or append-only); false where the filesystem has no flags.
[[nodiscard]] bool is_immutable_or_append_only(int fd);

// When a flag is set on the work file: No_COW and compression take only
// on a file without data, the others are set once its data is written.
enum class flag_time { before_first_byte, after_last_byte };

// Gives the work file `to_fd` exactly the flags of `from_fd` that are set
// at `when`, as far as the filesystem takes them. Failures are ignored:
// no flag grants access, and a filesystem without flags has none to lose.
void carry_inode_flags(int from_fd, int to_fd, flag_time when);

}  // namespace tvx::platform
