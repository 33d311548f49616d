// When the disk is full: the program may hold space that a run committing
// each file before it opens the next would have freed by now (the old
// contents of files that wait for their commit, or whose release is on its
// way). A write that meets a full disk first lets the program free it and
// tries once more, so that the disk runs full exactly where it would then.
#pragma once

namespace tvx::platform {

// Frees that space; true when there was any to free.
using room_maker = bool (*)();

void set_room_maker(room_maker make);

// True when `error` tells of a full disk or quota.
bool is_full_disk(int error);

// Runs the registered room maker; false when there is none or nothing was
// freed.
bool make_room();

}  // namespace tvx::platform
