// Fresh temporary names for the work file and the backup name.
#pragma once

#include <string>
#include <string_view>

namespace tvx::platform {

// A bare name of 12 characters, `TVX` + 5 random letters or digits + `.TMP`,
// that differs from `other` and names no entry of the directory `dir_fd`
// when it is drawn.
std::string draw_temp_name(int dir_fd, std::string_view other);

}  // namespace tvx::platform
