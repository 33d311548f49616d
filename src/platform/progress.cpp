#include "platform/progress.hpp"

#include <cerrno>
#include <chrono>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/shown.hpp"
#include "platform/signal_block.hpp"

namespace tvx::platform {
namespace {

using progress_clock = std::chrono::steady_clock;

constexpr auto first_after = std::chrono::seconds(1);
constexpr auto redrawn_after = std::chrono::milliseconds(250);
constexpr std::size_t columns_when_unknown = 80;

struct progress_line {
    bool looked_at_terminal = false;
    bool on_terminal = false;
    // Set while a filespec is in process.
    progress_text text = nullptr;
    progress_clock::time_point due;
    input_read input;
    int input_fd = -1;
    // Columns the line takes on the screen now; 0 when it is not drawn.
    std::size_t drawn = 0;
    // Where standard output left the cursor, counted since its last line
    // feed or carriage return.
    std::size_t column = 0;
    std::string new_text, bytes;
};

progress_line line;

bool standard_error_is_terminal() {
    if (!line.looked_at_terminal) {
        line.looked_at_terminal = true;
        line.on_terminal = isatty(STDERR_FILENO) == 1;
    }
    return line.on_terminal;
}

// Writes to standard error, never through the break check: the line's own
// state must stay whole, and a request that interrupts the write is acted
// on at the program's next check point. A terminal that refuses the line
// gets none for the rest of the run.
void write_to_terminal(std::string_view bytes) {
    int saved_errno = errno;
    while (!bytes.empty()) {
        ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR && !break_requested()) {
            continue;
        } else {
            line.on_terminal = false;
            line.text = nullptr;
            break;
        }
    }
    errno = saved_errno;
}

// Backspaces over the line, blanks over it, and backspaces again: the
// cursor is back where standard output left it.
void append_wipe(std::string& bytes) {
    bytes.append(line.drawn, '\b').append(line.drawn, ' ').append(line.drawn, '\b');
    line.drawn = 0;
}

std::size_t screen_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return columns_when_unknown;
    return size.ws_col;
}

// The columns left on the cursor's screen line, keeping the last one free:
// a character there would leave the terminal about to wrap, and the
// backspaces of the wipe would no longer come back to the cursor.
std::size_t room_on_the_line() {
    // The line goes where the cursor is; with standard output elsewhere,
    // that is the start of a screen line.
    std::size_t column = standard_output_kind() == console_kind::terminal ? line.column : 0;
    std::size_t width = screen_columns();
    // Output that filled its last screen line exactly leaves the terminal
    // about to wrap: a line drawn now would move the next output down.
    if (column > 0 && column % width == 0) return 0;
    return width - column % width - 1;
}

void draw() {
    // Drawn from inside a refill: the caller's error number stays as it was.
    int saved_errno = errno;
    if (!line.input.size && line.input_fd >= 0) {
        struct stat st;
        if (fstat(line.input_fd, &st) == 0) line.input.size = static_cast<std::uint64_t>(st.st_size);
    }
    line.new_text.clear();
    line.text(line.input, room_on_the_line(), line.new_text);
    line.bytes.clear();
    append_wipe(line.bytes);
    line.bytes += line.new_text;
    write_to_terminal(line.bytes);
    if (line.on_terminal) line.drawn = line.new_text.size();
    errno = saved_errno;
}

void draw_if_due() {
    progress_clock::time_point now = progress_clock::now();
    if (now < line.due) return;
    line.due = now + redrawn_after;
    draw();
}

void wipe() {
    if (line.drawn == 0) return;
    line.bytes.clear();
    append_wipe(line.bytes);
    write_to_terminal(line.bytes);
}

}  // namespace

void progress_begin(progress_text text) {
    if (!standard_error_is_terminal()) return;
    line.text = text;
    line.due = progress_clock::now() + first_after;
    line.input = {};
    line.input_fd = -1;
}

void progress_file_begun() {
    if (line.text == nullptr) return;
    line.input = {};
    line.input_fd = -1;
    draw_if_due();
}

void progress_read(int fd, std::size_t count) {
    if (line.text == nullptr) return;
    line.input.bytes += count;
    line.input_fd = fd;
    draw_if_due();
}

void progress_end() {
    wipe();
    line.text = nullptr;
}

void progress_before_output(std::string_view bytes) {
    if (!standard_error_is_terminal()) return;
    wipe();
    std::size_t last_break = bytes.find_last_of("\n\r");
    if (last_break != std::string_view::npos) {
        line.column = 0;
        bytes.remove_prefix(last_break + 1);
    }
    // A character of several bytes takes one column.
    for (char c : bytes) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++line.column;
    }
}

}  // namespace tvx::platform
