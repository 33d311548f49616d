// Finding the files of one file specification, one at a time.
#pragma once

#include <string>
#include <string_view>

namespace tvx::files {

// Upper-cases `filespec` in place (every line shows that form), takes its
// directory part as typed and starts the search. True when a first file was
// found.
bool start_pattern_search(char* filespec);

// The next file; the first changed file is skipped once should the search
// yield it again. True when a file was found.
bool find_next_file();

// True when `filespec` holds no wildcard: no `*` or `?` in its name
// pattern and no `**` component in its directory part.
bool is_literal_filespec(std::string_view filespec);

// The name of the file last found, without its directory.
const std::string& found_name();

}  // namespace tvx::files
