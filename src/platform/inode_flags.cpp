#include "platform/inode_flags.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace tvx::platform {
namespace {

// Set before the first byte: on a file with data they do not take.
constexpr unsigned early_flags = FS_NOCOW_FL | FS_COMPR_FL | FS_NOCOMP_FL;
// Set after the last byte: no access time, no dump, synchronous updates,
// secure deletion, undeletion, journalled data, no tail merging. The
// immutable and append-only flags are never carried: the update check
// refuses such a file.
constexpr unsigned late_flags = FS_NOATIME_FL | FS_NODUMP_FL | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL |
                                FS_JOURNAL_DATA_FL | FS_NOTAIL_FL;

// The kernel reads and writes an int, whatever the request's declared
// type says.
bool get_flags(int fd, unsigned& flags) {
    int value = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) return false;
    flags = static_cast<unsigned>(value);
    return true;
}

bool set_flags(int fd, unsigned flags) {
    int value = static_cast<int>(flags);
    return ioctl(fd, FS_IOC_SETFLAGS, &value) == 0;
}

}  // namespace

bool is_immutable_or_append_only(int fd) {
    unsigned flags = 0;
    return get_flags(fd, flags) && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

void carry_inode_flags(int from_fd, int to_fd, flag_time when) {
    const unsigned carried = when == flag_time::before_first_byte ? early_flags : late_flags;
    unsigned file = 0, work = 0;
    if (!get_flags(from_fd, file) || !get_flags(to_fd, work)) return;
    // The work file may have flags of its own from its directory: those
    // the file has not go too.
    const unsigned wanted = (work & ~carried) | (file & carried);
    if (wanted == work || set_flags(to_fd, wanted)) return;
    // Some flag is refused (journalled data needs a privilege, a
    // filesystem takes only some): the others one by one.
    for (unsigned bit = 1; bit != 0 && bit <= carried; bit <<= 1) {
        if (((work ^ wanted) & bit) != 0 && set_flags(to_fd, work ^ bit)) work ^= bit;
    }
}

}  // namespace tvx::platform
