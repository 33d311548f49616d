// The progress line on a terminal: when standard error is a terminal, a
// filespec still in process after one second shows how far it has come at
// the end of the current screen line, on standard error. It is redrawn a
// few times a second from the places the program passes often, and wiped
// (backspaces, blanks, backspaces) before the next byte of standard
// output, so the screen ends up exactly as without it. Standard output
// never carries any of it; nothing at all when standard error is not a
// terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/progress_text.hpp"

namespace tvx::console {

class progress_line {
public:
    progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // A filespec begins: from one second on, the line is drawn.
    void filespec_begun();

    // A file found under the filespec is about to be processed (the one
    // before it, if any, is done); `name` is its name without its
    // directory. Nothing of it is read yet.
    void file_begun(std::string_view name);

    // The hook of each refill of the input stream: `count` more bytes were
    // read from `fd`, the file in process.
    void read(int fd, std::size_t count);

    // The filespec has ended: the line goes and is not drawn again until
    // the next one begins.
    void filespec_ended();

    // Standard output is about to get `bytes`: the line goes first, and the
    // cursor's column after them is noted.
    void before_output(std::string_view bytes);

private:
    using clock = std::chrono::steady_clock;

    void draw_if_due();
    void draw();
    void wipe();
    void append_wipe(std::string& bytes);
    std::size_t columns_left_on_the_line() const;
    void write_to_terminal(std::string_view bytes);

    bool on_terminal_;
    bool active_ = false;  // while a filespec is in process
    clock::time_point due_;
    // Under the filespec in process.
    std::uint64_t files_done_ = 0;
    bool file_in_process_ = false;
    std::string file_name_;
    input_read input_;
    int input_fd_ = -1;
    // Columns the line takes on the screen now; 0 when it is not drawn.
    std::size_t drawn_ = 0;
    // Where standard output left the cursor, counted since its last line
    // feed or carriage return.
    std::size_t column_ = 0;
    std::string new_text_, bytes_;
};

}  // namespace tvx::console
