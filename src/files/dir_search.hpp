// The directory search of one file specification: a snapshot of the
// matching ordinary files of one directory, handed out one name a request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.hpp"

namespace tvx::files {

// An ordinary file is a regular file, not a symbolic link. One whose name
// begins with a dot is hidden: it is found only by a name pattern without
// wildcards, a name typed in full (in any case).
class dir_search {
public:
    // Starts a search in `directory` (empty for the current one, else as
    // typed, ending in '/') for `name_pattern`. True when a first file was
    // found; its name is then `name()`.
    bool start(const std::string& directory, std::string_view name_pattern);

    // The next kept name that is still an ordinary file. Entries made since
    // `start` are never returned.
    bool next();

    // The entry's real name, without the directory.
    const std::string& name() const noexcept { return name_; }

private:
    bool take_next_ordinary();
    bool end_of_search();

    platform::directory directory_;
    std::vector<std::string> names_;
    std::size_t position_ = 0;
    std::string name_;
};

}  // namespace tvx::files
