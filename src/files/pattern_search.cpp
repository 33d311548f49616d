#include "files/pattern_search.hpp"

#include <string_view>

#include "files/dir_search.hpp"
#include "files/name_pattern.hpp"
#include "platform/ascii.hpp"
#include "state/file_names.hpp"

namespace tvx::files {
namespace {

using state::names;

dir_search find_record;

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
    names.pattern_dir.assign(typed.substr(0, name_at));
    std::string name_pattern(typed.substr(name_at));
    platform::ascii_upper_in_place(filespec);
    return find_record.start(names.pattern_dir, name_pattern);
}

bool find_next_file() {
    if (!find_record.next()) return false;
    // The search never yields entries made since it started, so a committed
    // file cannot come back; the guard stays as the last word on it.
    if (names.first_changed_set && find_record.name() == names.first_changed_name) {
        return find_record.next();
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

const std::string& found_name() { return find_record.name(); }

}  // namespace tvx::files
