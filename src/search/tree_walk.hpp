// The search of a file specification whose directory part holds `**`: a
// walk of the start directory and every directory below it, each read
// once, each one's matching files first (in byte order), then its
// subdirectories, in byte order. `**` never enters a hidden directory; a
// component typed in full that names one does. A directory whose identity
// the walk has entered before (a bind mount of a directory above it or
// elsewhere in the tree, a loop) is not entered again. Memory grows with
// the depth and the largest directory, and with the identities of the
// directories entered, never with the number of files.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/directory.hpp"
#include "search/dir_search.hpp"
#include "search/found.hpp"

namespace tvx::search {

// True when `component` of a directory part stands for any number of
// directories.
inline bool is_tree_component(std::string_view component) { return component == "**"; }

// A directory below the start that could not be entered or read.
struct skipped_directory {
    std::string shown;  // its path as it prefixes the names, without the final '/'
    int error = 0;
};

class tree_walk {
public:
    // Starts the walk at `start` (the directory part as typed before its
    // first `**`, ending in '/' or empty) for the files whose path below
    // the start matches `below` (the components from the first `**` on,
    // each `**` any number of directories, every other one itself) and
    // whose name matches `name_pattern`.
    [[nodiscard]] found start(const std::string& start, std::vector<std::string> below, std::string_view name_pattern);

    // The next file of the walk. After found::skipped_directory, skipped()
    // tells which; the walk goes on without it at the next request.
    [[nodiscard]] found next();

    const skipped_directory& skipped() const noexcept { return skipped_; }

    // The file's entry name, its directory and that directory's path as it
    // prefixes the names (the start as typed, then the path below it, with
    // a final '/').
    const std::string& name() const noexcept { return files_.name(); }
    const std::optional<platform::file_version>& version() const noexcept { return files_.version(); }
    // The names of the directory that next() looks at next.
    std::span<const std::string> upcoming() const noexcept { return files_.upcoming(); }
    const std::shared_ptr<const platform::directory>& directory() const noexcept { return files_.directory(); }
    const std::string& prefix() const noexcept { return prefix_; }

    // The directories on the way down, each held open.
    std::size_t levels() const noexcept { return levels_.size(); }

private:
    // One directory on the way down: the subdirectories still to enter.
    struct level {
        std::shared_ptr<const platform::directory> dir;
        std::string prefix;
        std::size_t depth_components;  // of `below_path_`
        std::vector<std::string> subdirectories;
        std::size_t next_subdirectory = 0;
    };

    // Which directories have been entered, by device and inode.
    struct identity_hash {
        std::size_t operator()(const std::pair<unsigned long long, unsigned long long>& id) const noexcept {
            return std::hash<unsigned long long>{}(id.first * 0x9E3779B97F4A7C15ull ^ id.second);
        }
    };
    using identities = std::unordered_set<std::pair<unsigned long long, unsigned long long>, identity_hash>;

    // What became of an attempt to enter a directory.
    enum class entered { yes, before, failed };

    entered enter(std::shared_ptr<const platform::directory> dir, std::string prefix, int& error);
    found walk_on();
    found skip(std::string prefix, int error);
    bool path_matches() const;
    bool may_enter_hidden(std::string_view name) const;

    std::vector<std::string> pattern_;     // the components from the first `**` on
    std::vector<std::string> below_path_;  // of the directory entered last
    std::string name_pattern_;
    std::vector<level> levels_;
    dir_search files_;
    std::string prefix_;
    skipped_directory skipped_;
    identities entered_;
};

}  // namespace tvx::search
