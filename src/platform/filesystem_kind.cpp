/*
 * Compares the filesystem type that fstatfs() reports with one magic number; a failed call counts
 * as not overlayfs.
 */
#include "platform/filesystem_kind.hpp"

#include <sys/vfs.h>

namespace tvx::platform {
namespace {

// OVERLAYFS_SUPER_MAGIC of <linux/magic.h>.
constexpr unsigned long overlayfs_magic = 0x794c7630;

}  // namespace

bool is_on_overlayfs(int fd) {
    struct statfs fs {};
    return fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == overlayfs_magic;
}

}  // namespace tvx::platform
