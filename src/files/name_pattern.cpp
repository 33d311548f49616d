/*
 * Matches names against patterns of `*` and `?`, ignoring ASCII case, with two extra rules for
 * patterns that end in `.` or `.*`.
 */
#include "files/name_pattern.hpp"

#include "platform/ascii.hpp"

namespace tvx::files {
namespace {

using platform::ascii_upper;

// Classic wildcard match with one backtrack point: on a mismatch the most
// recent `*` takes one more character, which is enough for `*` and `?`.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t star = std::string_view::npos, star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || ascii_upper(pattern[p]) == ascii_upper(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // The star takes one more character and the rest is tried again: `*ab` on `aab` fails
            // at index 1, then matches from there.
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool has_wildcards(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

bool matches_name_pattern(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return false;
    bool name_has_dot = name.find('.') != std::string_view::npos;
    // One final dot asks for a name without dots: `read*.` takes `readme`, not `read.me`. A
    // pattern ending in `..` is matched literally.
    if (pattern.ends_with('.') && !pattern.ends_with("..")) {
        return !name_has_dot && wildcard_match(pattern.substr(0, pattern.size() - 1), name);
    }
    if (wildcard_match(pattern, name)) return true;
    // A final `.*` may also stand for no extension: `make.*` takes `make`.
    return pattern.ends_with(".*") && !name_has_dot &&
           wildcard_match(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace tvx::files
