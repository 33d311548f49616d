// Finding the files of one file specification, one at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/directory.hpp"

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

// The file last found as the search returned it: its name, and in a tree
// its path below the start.
const std::string& found_path();

// The path of the directory of the file last found, as it prefixes the
// names: the directory part as typed, the path below the start in a tree.
const std::string& found_prefix();

// The directory in which the file last found was found.
const std::shared_ptr<const platform::directory>& found_directory();

}  // namespace tvx::files
