// One directory of the file system, held open by the search: its entries
// are read through it, and its files are looked at through it, so that a
// directory swapped for something else since it was opened is never
// followed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace tvx::platform {

class directory {
public:
    // Opens `path` as typed (empty for the current directory). Returns 0 or
    // errno. Only looking up names needs no read access to it.
    [[nodiscard]] int open(const std::string& path);

    // Calls `take(name, may_be_regular)` for every entry but "." and "..";
    // `may_be_regular` is false for an entry that the directory itself
    // shows to be something else. Returns 0 or errno.
    [[nodiscard]] int read_entries(const std::function<void(std::string_view, bool)>& take) const;

    // True when `name` is a regular file here, not a link to one.
    [[nodiscard]] bool is_regular_file(const std::string& name) const;

    // True when the directory has an entry of exactly this name, whatever
    // it is.
    [[nodiscard]] bool has_entry(const std::string& name) const;

    int fd() const noexcept { return fd_.get(); }

private:
    unique_fd fd_;
};

}  // namespace tvx::platform
