// The progress line on a terminal: when standard error is a terminal, a
// filespec still in process after one second shows how far it has come at
// the end of the current screen line, on standard error. It is redrawn a
// few times a second from the places the program passes often, wiped
// before the next byte of output and drawn again at once after it, so it
// shows however fast the messages come; and it is shortened to fit, or
// drawn over the end of a line that leaves it too few columns, so it shows
// whatever the line holds. The screen ends up exactly as without it and
// never wraps because of it. Standard output never carries any of it;
// nothing at all when standard error is not a terminal.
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

    // The file in process, of `size` bytes, was read whole before its turn.
    void read_whole(std::uint64_t size);

    // The filespec has ended, or the run: the line goes and is not drawn
    // again until the next filespec begins.
    void filespec_ended();

    // The terminal is about to get `bytes` of output: the line goes first,
    // and where the cursor will be is noted.
    void before_output(std::string_view bytes);

    // The output is out: a line that showed comes back at once.
    void after_output();

private:
    using clock = std::chrono::steady_clock;

    // The screen line the cursor is on: the bytes of output on it, and
    // the cursor's column (the terminal's width when the output filled it
    // and the next character goes to the next screen line).
    struct cursor_line {
        std::string_view bytes;
        std::size_t column;
    };

    void draw_if_due();
    void draw();
    void draw_after_the_cursor();
    void draw_over_the_text(const cursor_line& cursor, std::size_t width);
    void wipe();
    cursor_line where_the_cursor_is(std::size_t width) const;
    void write_to_terminal(std::string_view bytes);

    bool on_terminal_;
    // Standard output is the same terminal: the line goes after its text.
    bool after_the_output_;
    bool active_ = false;  // while a filespec is in process
    // Drawn once under the filespec: every message is followed by it.
    bool showing_ = false;
    clock::time_point due_;
    // Under the filespec in process.
    std::uint64_t files_done_ = 0;
    bool file_in_process_ = false;
    std::string file_name_;
    input_read input_;
    int input_fd_ = -1;
    // What puts the screen back as it was without the line; empty when the
    // line is not drawn.
    std::string wipe_;
    // The output since its last line feed or carriage return: the line of
    // text the cursor is on, over one or more screen lines.
    std::string output_line_;
    std::string new_text_, bytes_;
};

}  // namespace tvx::console
