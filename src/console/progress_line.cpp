#include "console/progress_line.hpp"

#include <cerrno>

#include "console/shown.hpp"
#include "platform/file_ops.hpp"
#include "platform/terminal.hpp"
#include "platform/write_all.hpp"

namespace tvx::console {
namespace {

constexpr auto first_after = std::chrono::seconds(1);
constexpr auto redrawn_after = std::chrono::milliseconds(250);
constexpr std::size_t columns_when_unknown = 80;

}  // namespace

progress_line::progress_line() : on_terminal_(platform::is_terminal(platform::standard_error)) {}

void progress_line::filespec_begun() {
    files_done_ = 0;
    file_in_process_ = false;
    file_name_.clear();
    if (!on_terminal_) return;
    active_ = true;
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

void progress_line::filespec_ended() {
    wipe();
    active_ = false;
}

void progress_line::before_output(std::string_view bytes) {
    if (!on_terminal_) return;
    wipe();
    std::size_t last_break = bytes.find_last_of("\n\r");
    if (last_break != std::string_view::npos) {
        column_ = 0;
        bytes.remove_prefix(last_break + 1);
    }
    // A character of several bytes takes one column.
    for (char c : bytes) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column_;
    }
}

// Writes to standard error. A request that interrupts the write is acted
// on at the program's next check point; a terminal that refuses the line
// gets none for the rest of the run.
void progress_line::write_to_terminal(std::string_view bytes) {
    int saved_errno = errno;
    if (platform::write_all(platform::standard_error, bytes.data(), bytes.size()) != 0) {
        on_terminal_ = false;
        active_ = false;
    }
    errno = saved_errno;
}

// Backspaces over the line, blanks over it, and backspaces again: the
// cursor is back where standard output left it.
void progress_line::append_wipe(std::string& bytes) {
    bytes.append(drawn_, '\b').append(drawn_, ' ').append(drawn_, '\b');
    drawn_ = 0;
}

// The columns left on the cursor's screen line, keeping the last one free:
// a character there would leave the terminal about to wrap, and the
// backspaces of the wipe would no longer come back to the cursor.
std::size_t progress_line::columns_left_on_the_line() const {
    // The line goes where the cursor is; with standard output elsewhere,
    // that is the start of a screen line.
    std::size_t column = standard_output_kind() == console_kind::terminal ? column_ : 0;
    std::size_t width = platform::terminal_columns(platform::standard_error);
    if (width == 0) width = columns_when_unknown;
    // Output that filled its last screen line exactly leaves the terminal
    // about to wrap: a line drawn now would move the next output down.
    if (column > 0 && column % width == 0) return 0;
    return width - column % width - 1;
}

void progress_line::draw() {
    // Drawn from inside a refill: the caller's error number stays as it was.
    int saved_errno = errno;
    if (!input_.size && input_fd_ >= 0) {
        if (auto size = platform::file_size(input_fd_)) input_.size = *size;
    }
    new_text_.clear();
    progress_text(files_done_, file_in_process_ ? std::string_view(file_name_) : std::string_view(), input_,
                  columns_left_on_the_line(), new_text_);
    bytes_.clear();
    append_wipe(bytes_);
    bytes_ += new_text_;
    write_to_terminal(bytes_);
    if (on_terminal_) drawn_ = new_text_.size();
    errno = saved_errno;
}

void progress_line::draw_if_due() {
    clock::time_point now = clock::now();
    if (now < due_) return;
    due_ = now + redrawn_after;
    draw();
}

void progress_line::wipe() {
    if (drawn_ == 0) return;
    bytes_.clear();
    append_wipe(bytes_);
    write_to_terminal(bytes_);
}

}  // namespace tvx::console
