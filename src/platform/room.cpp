#include "platform/room.hpp"

#include <cerrno>

namespace tvx::platform {
namespace {

room_maker registered = nullptr;
bool making = false;

}  // namespace

void set_room_maker(room_maker make) { registered = make; }

bool is_full_disk(int error) { return error == ENOSPC || error == EDQUOT; }

bool make_room() {
    // Freeing runs commits, which write: a full disk there is theirs.
    if (registered == nullptr || making) return false;
    making = true;
    bool freed = registered();
    making = false;
    return freed;
}

}  // namespace tvx::platform
