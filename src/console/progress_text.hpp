// The text of the progress line: the files done under the filespec in
// process, the file in process, and how much of it has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvx::console {

// How much of the file in process its input stream has read.
struct input_read {
    std::uint64_t bytes = 0;
    // Unknown until the file's first read.
    std::optional<std::uint64_t> size;
};

// The line's text, e.g. "  [1,204 files; big.txt 37% of 2.0 GiB]": the
// files done, the name of the file in process (what a terminal must not
// get as \xHH, as in the messages, other characters outside ASCII as '?',
// so the columns are the bytes)
// and how much of it has been read. Without the name when that does not
// fit in `columns`; empty when nothing does.
void progress_text(std::uint64_t files_done, std::string_view file_name, const input_read& input,
                   std::size_t columns, std::string& text);

}  // namespace tvx::console
