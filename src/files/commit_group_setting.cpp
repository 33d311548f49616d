/*
 * Answers that groups are on, leaving `group_takes` to decide by size.
 */
#include "files/commit_group_setting.hpp"

namespace tvx::files {

bool commit_groups_enabled() { return true; }

}  // namespace tvx::files
