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

// The shortest a name is cut to; a shorter one is left out whole.
inline constexpr std::size_t shortest_cut_name = 7;

// The line's text, e.g. "  [1,204 files; big.txt 37% of 2.0 GiB]": the
// files done, the name of the file in process (what a terminal must not
// get as \xHH, as in the messages, other characters outside ASCII as '?',
// so the columns are the bytes) and how much of it has been read. Where it
// would not fit in `columns`, the name is cut in its middle
// ("  [1,204 files; big...txt 37% of 2.0 GiB]"), or else left out
// ("  [1,204 files; 37% of 2.0 GiB]"), and then the size too (the short
// form below); empty when nothing fits.
void progress_text(std::uint64_t files_done, std::string_view file_name, const input_read& input,
                   std::size_t columns, std::string& text);

// The short form, "  [1,204 files; 37%]" (without the share before the
// file's size is known), for a line that has to go over the end of the
// text on the screen.
void short_progress_text(std::uint64_t files_done, const input_read& input, std::string& text);

}  // namespace tvx::console
