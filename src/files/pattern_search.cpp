#include "files/pattern_search.hpp"

#include <string_view>
#include <vector>

#include "files/dir_search.hpp"
#include "files/tree_walk.hpp"
#include "files/name_pattern.hpp"
#include "platform/ascii.hpp"
#include "state/file_names.hpp"

namespace tvx::files {
namespace {

using state::names;

// One search a filespec: of one directory, or of a tree below a `**`.
dir_search find_record;
tree_walk tree;
bool walking = false;
std::size_t start_length = 0;  // of the tree's start in its prefixes
std::string path_found;

// The components of a directory part ("a/**/b/"), and where the first
// `**` is among them, or none.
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

bool note_found(bool found) {
    if (found) path_found.assign(walking ? tree.prefix().substr(start_length) : std::string()).append(found_name());
    return found;
}

}  // namespace

bool start_pattern_search(char* filespec) {
    // Linux names tell case: the directory and the name are searched as
    // typed (the name ignoring ASCII case). The argument itself is then
    // upper-cased where it stands, on purpose: every later line that shows
    // the filespec (this filespec's lines, its summary, a stop's summary,
    // the break sequence's) reads it from the argument vector.
    std::string_view typed(filespec);
    std::size_t slash = typed.rfind('/');
    std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view dir_part = typed.substr(0, name_at);
    names.pattern_dir.assign(dir_part);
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
    walking = first_tree < parts.size();
    std::string start(dir_part.substr(0, start_end));
    start_length = start.size();
    platform::ascii_upper_in_place(filespec);
    if (!walking) return note_found(find_record.start(names.pattern_dir, name_pattern));
    std::vector<std::string> below(parts.begin() + static_cast<std::ptrdiff_t>(first_tree), parts.end());
    return note_found(tree.start(start, std::move(below), name_pattern));
}

bool find_next_file() {
    if (!note_found(walking ? tree.next() : find_record.next())) return false;
    // The search never yields entries made since it started, so a committed
    // file cannot come back; the guard stays as the last word on it.
    if (names.first_changed_set && path_found == names.first_changed_name) {
        return note_found(walking ? tree.next() : find_record.next());
    }
    return true;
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

const std::string& found_name() { return walking ? tree.name() : find_record.name(); }

const std::string& found_path() { return path_found; }

const std::string& found_prefix() { return walking ? tree.prefix() : names.pattern_dir; }

const std::shared_ptr<const platform::directory>& found_directory() {
    return walking ? tree.directory() : find_record.directory();
}

}  // namespace tvx::files
