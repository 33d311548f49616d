// Finding the files of one file specification, one at a time: the search
// of one directory, or the walk of a tree below a `**`; and the guard that
// keeps the first file changed under it from being processed twice.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/directory.hpp"
#include "search/dir_search.hpp"
#include "search/found.hpp"
#include "search/tree_walk.hpp"

namespace tvx::search {

// The first file changed under a filespec, as the search returned it (its
// name, and in a tree its path below the start): should the search yield
// it again, it is skipped once.
class first_changed_guard {
public:
    // Only the first record under a filespec counts.
    void record(const std::string& path) {
        if (set_) return;
        path_ = path;
        set_ = true;
    }
    [[nodiscard]] bool is_first_changed(const std::string& path) const { return set_ && path == path_; }
    const std::string& path() const noexcept { return path_; }
    void clear() {
        path_.clear();
        set_ = false;
    }

private:
    std::string path_;
    bool set_ = false;
};

class filespec_search {
public:
    // Upper-cases `filespec` in place (every line shows that form), takes
    // its directory part as typed and starts the search.
    [[nodiscard]] found start(char* filespec);

    // The next file; the first changed file is skipped once should the
    // search yield it again.
    [[nodiscard]] found next();

    // After found::skipped_directory: which one, and why.
    const skipped_directory& skipped() const noexcept { return tree_.skipped(); }

    // Records the file last found as the first changed under this file
    // specification, unless one is recorded already.
    void record_first_changed() { first_changed_.record(path_found_); }
    first_changed_guard& first_changed() noexcept { return first_changed_; }

    // The name of the file last found, without its directory.
    const std::string& found_name() const;

    // The path of the directory of the file last found, as it prefixes the
    // names: the directory part as typed, the path below the start in a
    // tree.
    const std::string& found_prefix() const;

    // The names that follow the file last found in its directory's
    // listing, in the order the search looks at them.
    [[nodiscard]] std::span<const std::string> upcoming() const noexcept {
        return walking_ ? tree_.upcoming() : directory_.upcoming();
    }

    // True when it walks a tree: what comes after the listing of the
    // directory in turn is not known yet.
    [[nodiscard]] bool walks_a_tree() const noexcept { return walking_; }

    // The version of the file last found, as the look that found it saw it.
    [[nodiscard]] const std::optional<platform::file_version>& found_version() const noexcept {
        return walking_ ? tree_.version() : directory_.version();
    }

    // The directory in which the file last found was found.
    const std::shared_ptr<const platform::directory>& found_directory() const;

    // No later file specification comes: the directory kept for the next
    // one goes.
    void let_go_of_last_directory() noexcept { last_directory_.reset(); }

    // The directories the search holds open (in a tree, one for each level
    // on the way down).
    [[nodiscard]] std::size_t directories_held() const noexcept {
        return (walking_ ? tree_.levels() + 1 : (directory_.directory() ? 1 : 0)) +
               (last_directory_ && last_directory_ != directory_.directory() ? 1 : 0);
    }

private:
    found note(found result);

    dir_search directory_;
    tree_walk tree_;
    bool walking_ = false;
    std::string pattern_dir_;      // as typed, up to and including the last '/'
    std::size_t start_length_ = 0;  // of the tree's start in its prefixes
    // The file last found as the search returned it: its name, and in a
    // tree its path below the start.
    std::string path_found_;
    first_changed_guard first_changed_;
    // The directory of the last search of one directory, and its part as
    // typed.
    std::shared_ptr<const platform::directory> last_directory_;
    std::string last_dir_path_;
};

// True when `filespec` holds no wildcard: no `*` or `?` in its name
// pattern and no `**` component in its directory part.
[[nodiscard]] bool is_literal_filespec(std::string_view filespec);

}  // namespace tvx::search
