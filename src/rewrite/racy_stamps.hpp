// Time stamps without a sub-second part (ext4 with 128-byte inodes, ext3,
// some network filesystems) do not show a write that another program makes
// in the same second as the file's last change: the commit's look at size
// and times would pass a file whose bytes changed while it was read. Such
// a file's bytes are digested as they are read, and read again at the
// commit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_ops.hpp"

namespace tvx::rewrite {

// True when the stamps of `version`, taken at the open while the clock
// showed `now_s` (seconds since the epoch), may hide a write made after
// it: both nanosecond fields are 0, and the last change lies within the
// two seconds before (or after, on a clock that lags the filesystem's).
[[nodiscard]] bool stamps_may_hide_a_write(const platform::file_version& version, std::int64_t now_s);

// Reads the file `entry` of `dir_fd` again. Returns 0 when the name still
// stands for the file of `version`, as it was then, and its bytes give
// `digest`; ESTALE when not, or when it cannot be read to its end; EINTR
// when a break request stopped the reading.
[[nodiscard]] int check_bytes_as_read(int dir_fd, const std::string& entry, const platform::file_version& version,
                                      std::uint64_t digest);

}  // namespace tvx::rewrite
