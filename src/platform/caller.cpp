/*
 * Asks the kernel afresh at each call and keeps nothing between calls.
 */
#include "platform/caller.hpp"

#include <cstdint>
#include <vector>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tvx::platform {

bool has_capability(capability which) {
    const int bit = which == capability::chown ? CAP_CHOWN : CAP_FOWNER;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    // If capget fails, only effective root counts as holding it.
    if (syscall(SYS_capget, &header, sets) != 0) return geteuid() == 0;
    // Each element covers 32 capabilities: CAP_FOWNER, 3, is bit 3 of element 0.
    return (sets[bit / 32].effective & (std::uint32_t{1} << (bit % 32))) != 0;
}

uid_t caller_uid() { return geteuid(); }

bool is_caller_group(gid_t gid) {
    // getgroups may leave out the effective group, so it is compared first.
    if (gid == getegid()) return true;
    int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    count = getgroups(count, groups.data());
    // A failed second call leaves -1 here, and nothing is compared.
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    }
    return false;
}

}  // namespace tvx::platform
