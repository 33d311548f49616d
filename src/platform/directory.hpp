// One directory of the file system, held open by the search: its entries
// are read through it, and its files are looked at through it, so that a
// directory swapped for something else since it was opened is never
// followed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_ops.hpp"
#include "platform/unique_fd.hpp"

namespace tvx::platform {

// What an entry is, as far as the directory listing tells: `unknown`
// where the filesystem does not say (then only a lookup tells).
enum class entry_type { regular, directory, other, unknown };

class directory {
public:
    // Opens `path` as typed (empty for the current directory). Returns 0 or
    // errno. Only looking up names needs no read access to it.
    [[nodiscard]] int open(const std::string& path);

    // Calls `take(name, type)` for every entry but "." and "..". Returns 0
    // or errno.
    [[nodiscard]] int read_entries(const std::function<void(std::string_view, entry_type)>& take) const;

    // The entry's type by a lookup, not following a link; `unknown` when
    // there is no such entry.
    [[nodiscard]] entry_type type_of(const std::string& name) const;

    // The same look, with the version of the entry where it is a regular
    // file.
    struct looked {
        entry_type type = entry_type::unknown;
        file_version version;
    };
    [[nodiscard]] looked look_at(const std::string& name) const;

    // Opens the subdirectory `name` through this one, never through a link
    // (a link fails with ENOTDIR). Returns 0 or errno.
    [[nodiscard]] int open_below(const directory& parent, const std::string& name);

    // True when `name` is a regular file here, not a link to one.
    [[nodiscard]] bool is_regular_file(const std::string& name) const;

    // The device and inode of the directory itself.
    [[nodiscard]] std::pair<unsigned long long, unsigned long long> identity() const;

    int fd() const noexcept { return fd_.get(); }

private:
    unique_fd fd_;
};

}  // namespace tvx::platform
