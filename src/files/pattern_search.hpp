// Finding the files of one file specification, one at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/directory.hpp"

namespace tvx::files {

// Upper-cases `filespec` in place (every line shows that form), takes its
// directory part as typed and starts the search. True when a first file was
// found.
bool start_pattern_search(char* filespec);

// The next file; the first changed file is skipped once should the search
// yield it again. True when a file was found.
bool find_next_file();

// The name of the file last found, without its directory.
const std::string& found_name();

// The directory in which the file last found was found.
const std::shared_ptr<const platform::directory>& found_directory();

}  // namespace tvx::files
