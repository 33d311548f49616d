// How far the filespec in process has come, for the progress line on a
// terminal: the files done under it, the file in process, and the line's
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/progress.hpp"

namespace tvx::state {

// Follows one filespec from its start to its end.
class filespec_progress {
public:
    filespec_progress();
    ~filespec_progress();
    filespec_progress(const filespec_progress&) = delete;
    filespec_progress& operator=(const filespec_progress&) = delete;

    // A file found under the filespec is about to be processed: the one
    // before it, if any, is done.
    void file_begun();
};

// The line's text, e.g. "  [1,204 files; big.txt 37% of 2.0 GiB]": the
// files done, the name of the file in process (control bytes as \xHH,
// other characters outside ASCII as '?', so the columns are the bytes)
// and how much of it has been read. Without the name when that does not
// fit in `room` columns; empty when nothing does.
void progress_line(std::uint64_t files_done, std::string_view file_name, const platform::input_read& input,
                   std::size_t room, std::string& text);

}  // namespace tvx::state
