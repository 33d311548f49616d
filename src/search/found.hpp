// What one request of a search gives.
#pragma once

namespace tvx::search {

enum class found {
    file,                 // the next file; its names are the search's now
    nothing,              // no further file
    interrupted,          // a break request is to be acted on first
    skipped_directory,    // a directory below a tree's start could not be
                          // entered or read: tell it, then ask again
};

}  // namespace tvx::search
