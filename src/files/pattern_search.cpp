#include "files/pattern_search.hpp"

#include <string_view>

#include "files/dir_search.hpp"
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

const std::string& found_name() { return find_record.name(); }

const std::shared_ptr<const platform::directory>& found_directory() { return find_record.directory(); }

}  // namespace tvx::files
