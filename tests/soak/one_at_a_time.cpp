// The program as it runs with every changed file committed before the next
// is opened: the reference that commits in groups must equal, byte for
// byte and file for file. This definition stands in for the program's own,
// which the linker then leaves out of its library.
#include "rewrite/commit_group_setting.hpp"

namespace tvx::rewrite {

bool commit_groups_enabled() { return false; }

}  // namespace tvx::rewrite
