#include "console/progress_line.hpp"

#include <cerrno>

#include "platform/file_ops.hpp"
#include "platform/terminal.hpp"
#include "platform/utf8.hpp"
#include "platform/write_all.hpp"

namespace tvx::console {
namespace {

constexpr auto first_after = std::chrono::seconds(1);
constexpr auto redrawn_after = std::chrono::milliseconds(250);
constexpr std::size_t columns_when_unknown = 80;

// The columns of the character of `length` bytes at `at`: a printable
// ASCII byte takes one.
std::size_t columns_at(std::string_view text, std::size_t at, std::size_t length) {
    if (length == 1) return 1;
    return platform::character_columns(platform::utf8_code_point(text, at, length));
}

}  // namespace

progress_line::progress_line()
    : on_terminal_(platform::is_terminal(platform::standard_error)),
      after_the_output_(platform::is_same_terminal(platform::standard_output, platform::standard_error)) {}

void progress_line::filespec_begun() {
    files_done_ = 0;
    file_in_process_ = false;
    file_name_.clear();
    if (!on_terminal_) return;
    active_ = true;
    showing_ = false;
    due_ = clock::now() + first_after;
    input_ = {};
    input_fd_ = -1;
}

void progress_line::file_begun(std::string_view name) {
    if (file_in_process_) ++files_done_;
    file_in_process_ = true;
    file_name_.assign(name);
    if (!active_) return;
    input_ = {};
    input_fd_ = -1;
    draw_if_due();
}

void progress_line::read(int fd, std::size_t count) {
    if (!active_) return;
    input_.bytes += count;
    input_fd_ = fd;
    draw_if_due();
}

void progress_line::read_whole(std::uint64_t size) {
    if (!active_) return;
    input_.size = size;
    input_.bytes += size;
    draw_if_due();
}

void progress_line::filespec_ended() {
    wipe();
    active_ = false;
    showing_ = false;
}

void progress_line::before_output(std::string_view bytes) {
    if (!on_terminal_) return;
    wipe();
    std::size_t last_break = bytes.find_last_of("\n\r");
    if (last_break == std::string_view::npos) {
        output_line_.append(bytes);
    } else {
        output_line_.assign(bytes.substr(last_break + 1));
    }
}

void progress_line::after_output() {
    if (!active_) return;
    // Drawn again at once, not at the next refill: a run that prints a
    // line every millisecond still shows it.
    if (showing_) {
        draw();
    } else {
        draw_if_due();
    }
}

// Writes to standard error. A write that a break request interrupts is
// made again for the rest: a line or a wipe cut short would leave the
// screen unlike the output's, and the request is acted on at the
// program's next check point. A terminal that refuses the line gets none
// for the rest of the run.
void progress_line::write_to_terminal(std::string_view bytes) {
    int saved_errno = errno;
    std::size_t done = 0;
    int error;
    do {
        error = platform::write_all(platform::standard_error, bytes.data(), bytes.size(), done);
    } while (error == EINTR);
    if (error != 0) {
        on_terminal_ = false;
        active_ = false;
    }
    errno = saved_errno;
}

// Lays the output line out on screen lines of `width` columns, as the
// terminal does: a character that does not fit where the cursor is goes
// whole to the next screen line.
progress_line::cursor_line progress_line::where_the_cursor_is(std::size_t width) const {
    // The line goes where the cursor is; with standard output elsewhere,
    // that is the start of a screen line.
    if (!after_the_output_) return {{}, 0};
    std::string_view text(output_line_);
    std::size_t start = 0, column = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = platform::utf8_character_length(text, at);
        std::size_t columns = columns_at(text, at, length);
        if (column + columns > width) {
            start = at;
            column = 0;
        }
        column += columns;
        at += length;
    }
    return {text.substr(start), column};
}

void progress_line::draw() {
    // Drawn from inside a refill: the caller's error number stays as it was.
    int saved_errno = errno;
    due_ = clock::now() + redrawn_after;
    showing_ = true;
    if (!input_.size && input_fd_ >= 0) {
        if (auto size = platform::file_size(input_fd_)) input_.size = *size;
    }
    std::string_view name = file_in_process_ ? std::string_view(file_name_) : std::string_view();
    std::size_t width = platform::terminal_columns(platform::standard_error);
    if (width == 0) width = columns_when_unknown;
    cursor_line cursor = where_the_cursor_is(width);
    // The last column stays free: a character there would leave the
    // terminal about to wrap, and the backspaces of the wipe would no
    // longer come back to the cursor.
    std::size_t room = cursor.column + 1 < width ? width - 1 - cursor.column : 0;
    progress_text(files_done_, name, input_, room, new_text_);
    bytes_ = std::move(wipe_);
    wipe_.clear();
    if (!new_text_.empty()) {
        draw_after_the_cursor();
    } else if (cursor.column > 0) {
        short_progress_text(files_done_, input_, new_text_);
        if (new_text_.size() < width) draw_over_the_text(cursor, width);
    }
    if (!bytes_.empty()) write_to_terminal(bytes_);
    if (!on_terminal_) wipe_.clear();
    errno = saved_errno;
}

// After the cursor, wiped by backspaces, blanks over it, and backspaces
// again.
void progress_line::draw_after_the_cursor() {
    std::size_t n = new_text_.size();
    bytes_ += new_text_;
    wipe_.append(n, '\b').append(n, ' ').append(n, '\b');
}

// Too few columns after the cursor: the line goes at the end of the screen
// line, over the end of its text, written from the start of the screen
// line; the wipe writes the screen line again as it was, the columns after
// the cursor blank. A character of two columns that the line would cut in
// half goes under it whole.
void progress_line::draw_over_the_text(const cursor_line& cursor, std::size_t width) {
    std::size_t begin = width - 1 - new_text_.size();
    std::size_t kept = 0, column = 0;
    while (kept < cursor.bytes.size()) {
        std::size_t length = platform::utf8_character_length(cursor.bytes, kept);
        std::size_t columns = columns_at(cursor.bytes, kept, length);
        if (column + columns > begin) break;
        column += columns;
        kept += length;
    }
    bytes_ += '\r';
    bytes_.append(cursor.bytes.substr(0, kept)).append(begin - column, ' ').append(new_text_);
    std::size_t blanked = cursor.column < width - 1 ? width - 1 - cursor.column : 0;
    wipe_ += '\r';
    wipe_.append(cursor.bytes).append(blanked, ' ').append(blanked, '\b');
}

void progress_line::draw_if_due() {
    if (clock::now() < due_) return;
    draw();
}

void progress_line::wipe() {
    if (wipe_.empty()) return;
    bytes_ = std::move(wipe_);
    wipe_.clear();
    write_to_terminal(bytes_);
}

}  // namespace tvx::console
