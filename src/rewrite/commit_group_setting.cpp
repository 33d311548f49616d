/*
 * Turns grouping on, so commit_group::takes() decides by file size alone.
 */
#include "rewrite/commit_group_setting.hpp"

namespace tvx::rewrite {

bool commit_groups_enabled() { return true; }

}  // namespace tvx::rewrite
