// Carrying the file's owner, group, permission bits and extended
// attributes to its work file.
#pragma once

namespace tvx::platform {

// Makes the work file `to_fd` the file `from_fd`'s as far as the process
// may: owner and group where it may give them; the permission bits (owner
// read and write always added, the set-ID bits only where owner and group
// are the file's); and exactly the file's extended attributes, those the
// work file got from its directory removed. Failures are ignored: the
// contents are what must not be lost. Called after the last write, since
// a write clears set-ID bits and file capabilities.
void carry_attributes(int from_fd, int to_fd);

}  // namespace tvx::platform
