#include "platform/cpus.hpp"

#include <algorithm>

#include <sched.h>
#include <unistd.h>

namespace tvx::platform {

unsigned usable_cpus() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    unsigned count = online > 0 ? static_cast<unsigned>(online) : 1;
    // A container or `taskset` may give the program fewer of them.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        count = std::min(count, static_cast<unsigned>(CPU_COUNT(&allowed)));
    }
    return std::max(count, 1u);
}

}  // namespace tvx::platform
