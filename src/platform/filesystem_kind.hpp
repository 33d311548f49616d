// Which kind of filesystem an open file lies on, where the kind changes
// what a call costs.
#pragma once

namespace tvx::platform {

// True when the open file `fd` lies on overlayfs, where renaming a file
// of the lower layer copies it up to the upper one first.
[[nodiscard]] bool is_on_overlayfs(int fd);

}  // namespace tvx::platform
