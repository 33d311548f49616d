// Fresh temporary names for the work file and the backup name.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace tvx::platform {

class temp_name_drawer {
public:
    temp_name_drawer();

    // A bare name of 12 characters, `TVX` + 5 random letters or digits +
    // `.TMP`, that differs from `other` and names no entry of the
    // directory `dir_fd` when it is drawn.
    std::string draw(int dir_fd, std::string_view other);

private:
    std::mt19937_64 generator_;
};

}  // namespace tvx::platform
