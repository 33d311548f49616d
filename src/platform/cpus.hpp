// The processors the program may run on.
#pragma once

namespace tvx::platform {

// The processors online that the program's affinity lets it use, at least 1.
[[nodiscard]] unsigned usable_cpus();

}  // namespace tvx::platform
