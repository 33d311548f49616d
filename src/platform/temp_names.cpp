#include "platform/temp_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tvx::platform {

temp_name_drawer::temp_name_drawer() : generator_(std::random_device{}()) {}

std::string temp_name_drawer::draw(int dir_fd, std::string_view other) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    std::string name = "TVX?????.TMP";
    for (;;) {
        for (int i = 3; i < 8; ++i) name[static_cast<std::size_t>(i)] = alphabet[pick(generator_)];
        if (name == other) continue;
        struct stat st;
        // Only a taken name draws again. A lookup that fails for another
        // reason keeps the name: the work file's exclusive create or link
        // then reports that reason, and it is the final guard in any case.
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return name;
    }
}

}  // namespace tvx::platform
