// Who the program runs as: what it may do to a file that is not its own.
#pragma once

#include <sys/types.h>

namespace tvx::platform {

// The capabilities that decide whether a commit can keep what it must.
enum class capability { chown, fowner };

// True when the process holds `which` in its effective set.
[[nodiscard]] bool has_capability(capability which);

// The effective user id, which owns every file the process makes.
[[nodiscard]] uid_t caller_uid();

// True when `gid` is the effective group id or one of the supplementary
// groups: a group the caller may give its own files.
[[nodiscard]] bool is_caller_group(gid_t gid);

}  // namespace tvx::platform
