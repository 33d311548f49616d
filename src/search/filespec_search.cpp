#include "search/filespec_search.hpp"

#include <string_view>
#include <vector>

#include "platform/ascii.hpp"
#include "search/name_pattern.hpp"

namespace tvx::search {
namespace {

// The components of a directory part ("a/**/b/").
std::vector<std::string> components_of(std::string_view dir_part) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < dir_part.size()) {
        std::size_t slash = dir_part.find('/', at);
        if (slash == std::string_view::npos) slash = dir_part.size();
        parts.emplace_back(dir_part.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

}  // namespace

found filespec_search::note(found result) {
    if (result == found::file) {
        path_found_.assign(walking_ ? tree_.prefix().substr(start_length_) : std::string()).append(found_name());
    }
    return result;
}

found filespec_search::start(char* filespec) {
    first_changed_.clear();
    // Linux names tell case: the directory and the name are searched as
    // typed (the name ignoring ASCII case). The argument itself is then
    // upper-cased where it stands, on purpose: every later line that shows
    // the filespec (this filespec's lines, its summary, a stop's summary,
    // the break sequence's) reads it from the argument vector.
    std::string_view typed(filespec);
    std::size_t slash = typed.rfind('/');
    std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view dir_part = typed.substr(0, name_at);
    pattern_dir_.assign(dir_part);
    std::string name_pattern(typed.substr(name_at));

    // The start of a tree is the directory part before its first `**`, as
    // typed, up to and including its '/'.
    std::vector<std::string> parts = components_of(dir_part);
    std::size_t first_tree = 0;
    std::size_t start_end = 0;
    while (first_tree < parts.size() && !is_tree_component(parts[first_tree])) {
        start_end += parts[first_tree].size() + 1;
        ++first_tree;
    }
    walking_ = first_tree < parts.size();
    std::string start(dir_part.substr(0, start_end));
    start_length_ = start.size();
    platform::ascii_upper_in_place(filespec);
    if (!walking_) {
        // The directory of the file specification before serves where the
        // directory part is the same: a shell's glob hands over thousands
        // of single names in one directory.
        if (last_directory_ && last_dir_path_ == pattern_dir_) {
            return note(directory_.start_in(last_directory_, name_pattern));
        }
        found result = directory_.start(pattern_dir_, name_pattern);
        last_directory_ = directory_.directory();
        last_dir_path_ = pattern_dir_;
        return note(result);
    }
    last_directory_.reset();
    std::vector<std::string> below(parts.begin() + static_cast<std::ptrdiff_t>(first_tree), parts.end());
    return note(tree_.start(start, std::move(below), name_pattern));
}

found filespec_search::next() {
    found result = note(walking_ ? tree_.next() : directory_.next());
    if (result != found::file) return result;
    // The search never yields entries made since it started, so a committed
    // file cannot come back; the guard stays as the last word on it.
    if (first_changed_.is_first_changed(path_found_)) {
        return note(walking_ ? tree_.next() : directory_.next());
    }
    return result;
}

const std::string& filespec_search::found_name() const { return walking_ ? tree_.name() : directory_.name(); }

const std::string& filespec_search::found_prefix() const { return walking_ ? tree_.prefix() : pattern_dir_; }

const std::shared_ptr<const platform::directory>& filespec_search::found_directory() const {
    return walking_ ? tree_.directory() : directory_.directory();
}

bool is_literal_filespec(std::string_view filespec) {
    std::size_t name_at = filespec.rfind('/') + 1;  // 0 when there is no '/'
    if (has_wildcards(filespec.substr(name_at))) return false;
    // A `**` component searches a tree: finding nothing there is no more a
    // failure than for a wildcard.
    for (std::string_view dir = filespec.substr(0, name_at); !dir.empty();) {
        std::size_t slash = dir.find('/');
        if (dir.substr(0, slash) == "**") return false;
        dir.remove_prefix(slash + 1);
    }
    return true;
}

}  // namespace tvx::search
