// The progress line on a terminal: when standard error is a terminal, a
// filespec still in process after one second shows how far it has come at
// the end of the current screen line, on standard error. It is redrawn a
// few times a second from the places the program passes often, and wiped
// (backspaces, blanks, backspaces) before the next byte of standard
// output, so the screen ends up exactly as without it. Standard output
// never carries any of it; nothing at all when standard error is not a
// terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvx::platform {

// How much of the file in process its input stream has read.
struct input_read {
    std::uint64_t bytes = 0;
    // Unknown until the file's first read.
    std::optional<std::uint64_t> size;
};

// Writes the line's text for `input` into `text`: printable ASCII only, at
// most `room` columns, empty when nothing fits.
using progress_text = void (*)(const input_read& input, std::size_t room, std::string& text);

// A filespec begins: from one second on, the hooks below draw `text`.
void progress_begin(progress_text text);

// A file of the filespec begins; nothing of it is read yet.
void progress_file_begun();

// The hook of each refill of the input stream: `count` more bytes were
// read from `fd`, the file in process.
void progress_read(int fd, std::size_t count);

// The filespec has ended: the line goes and is not drawn again until the
// next one begins.
void progress_end();

// Standard output is about to get `bytes`: the line goes first, and the
// cursor's column after them is noted. say() calls it before it writes.
void progress_before_output(std::string_view bytes);

}  // namespace tvx::platform
