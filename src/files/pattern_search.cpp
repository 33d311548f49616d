#include "files/pattern_search.hpp"

#include <cstring>
#include <string_view>

#include "files/file_names.hpp"
#include "platform/dir_search.hpp"

namespace tvx::files {
namespace {

platform::dir_search find_record;

void upper_case_in_place(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

}  // namespace

bool start_pattern_search(char* filespec) {
    // Linux names tell case: the directory and the name are searched as
    // typed (the name ignoring ASCII case), the lines show the upper case.
    std::string_view typed(filespec);
    std::size_t slash = typed.rfind('/');
    std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    names.pattern_dir.assign(typed.substr(0, name_at));
    std::string name_pattern(typed.substr(name_at));
    upper_case_in_place(filespec);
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

}  // namespace tvx::files
