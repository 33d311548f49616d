// Matching a directory entry's name against a name pattern with the
// wildcards of the file specifications, ignoring ASCII case.
#pragma once

#include <string_view>

namespace tvx::search {

// True when `pattern` holds a wildcard, so that it can name many entries.
bool has_wildcards(std::string_view pattern);

// `*` matches any run of bytes, `?` exactly one character (one byte, or one
// whole valid UTF-8 sequence of 2 to 4 bytes), every other character
// itself ignoring ASCII case. A pattern ending in `.*` also matches the name
// without that dot and extension; one ending in a single `.` matches only
// names without a dot. An empty pattern matches nothing.
bool matches_name_pattern(std::string_view pattern, std::string_view name);

}  // namespace tvx::search
