// Acting as the unprivileged user: the tests run as root, who may read and
// write everything, so a directory that cannot be read or a file that
// cannot be written needs a run as nobody.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace tvx::e2e {

// The unprivileged user that tests act as, and its group.
inline constexpr uid_t nobody = 65534;
inline constexpr gid_t nogroup = 65534;

// Runs `act` in a child process that is nobody and nothing else. Returns
// "" when `act` returned 0, else why not.
std::string as_nobody(const std::function<int()>& act);

// Why nobody cannot reach `dir` (search every directory on its path and
// `dir` itself), or nothing when it can. A machine whose root directory
// only root may search (a private chroot) refuses every run as nobody.
std::optional<std::string> nobody_cannot_reach(const std::filesystem::path& dir);

}  // namespace tvx::e2e
