// The directory search of one file specification: a snapshot of the
// matching ordinary files of one directory, handed out one name a request.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.hpp"
#include "search/found.hpp"

namespace tvx::search {

// An ordinary file is a regular file, not a symbolic link. One whose name
// begins with a dot is hidden: it is found only by a name pattern without
// wildcards, a name typed in full (in any case).
class dir_search {
public:
    // Starts a search in `directory` (empty for the current one, else as
    // typed, ending in '/') for `name_pattern`. With a first file found,
    // its name is then `name()`.
    [[nodiscard]] found start(const std::string& directory, std::string_view name_pattern);

    // The same search in `directory`, open already.
    [[nodiscard]] found start_in(std::shared_ptr<const platform::directory> directory, std::string_view name_pattern);

    // Which hidden subdirectories a listing keeps to enter.
    using hidden_filter = std::function<bool(std::string_view name)>;

    // Starts a search of the files of a directory that is open already, in
    // one read that also gives its subdirectories to enter (sorted; links
    // left out, and hidden ones but those `enters_hidden` keeps). Without
    // `search_files` only the subdirectories are taken. Returns 0 or the
    // errno of the read; the files then come from next().
    [[nodiscard]] int start_listing(std::shared_ptr<const platform::directory> directory,
                                    std::string_view name_pattern, bool search_files,
                                    const hidden_filter& enters_hidden, std::vector<std::string>& subdirectories);

    // The next kept name that is still an ordinary file. Entries made since
    // the start are never returned.
    [[nodiscard]] found next();

    // The names that next() looks at next, in their order (some may not
    // be ordinary files any more).
    [[nodiscard]] std::span<const std::string> upcoming() const noexcept {
        return {names_.data() + position_, names_.size() - position_};
    }

    // The version of the file found, as the look that found it a regular
    // file saw it.
    const std::optional<platform::file_version>& version() const noexcept { return version_; }

    // The entry's real name, without the directory.
    const std::string& name() const noexcept { return name_; }

    // The directory the search read, while it searches; whoever keeps a
    // share of it keeps it open.
    const std::shared_ptr<const platform::directory>& directory() const noexcept { return directory_; }

private:
    bool take_next_ordinary();
    found failed(int error);
    bool end_of_search();

    std::shared_ptr<const platform::directory> directory_;
    std::vector<std::string> names_;
    std::size_t position_ = 0;
    std::string name_;
    std::optional<platform::file_version> version_;
};

}  // namespace tvx::search
