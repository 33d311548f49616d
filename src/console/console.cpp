/*
 * Formats printf-style messages and sends them to standard output, to standard error or, while
 * messages are held, into the caller's string. The variadic functions only gather their arguments;
 * vsay picks the stream and format_and_write makes the text. Whatever is written, diffs and held
 * text included, passes through write_out, which has the progress line wiped before the bytes and
 * lets it return after them.
 */
#include "console/console.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/progress_line.hpp"
#include "platform/terminal.hpp"
#include "platform/write_all.hpp"

namespace tvx::console {

// Leaves errno as the write and the progress line set it, so each caller saves and restores it.
// The error that is noted is write_all's return value, which after_output cannot disturb.
void console::write_out(int fd, std::string_view text) {
    if (progress_ != nullptr) progress_->before_output(text);
    int error = platform::write_all(fd, text.data(), text.size());
    if (progress_ != nullptr) progress_->after_output();
    if (fd == platform::standard_output && error != 0 && error != EPIPE && error != EINTR && output_error_ == 0) {
        output_error_ = error;
    }
}

// Does not look at held_, so the text is written even while messages are being held.
void console::write_held(std::string_view text) {
    int saved_errno = errno;
    write_out(platform::standard_output, text);
    errno = saved_errno;
}

void console::write_diff(std::string_view bytes) {
    int saved_errno = errno;
    write_out(platform::standard_output, bytes);
    errno = saved_errno;
}

void console::end_progress() {
    if (progress_ != nullptr) progress_->filespec_ended();
}

void console::format_and_write(int fd, const char* format, va_list args) {
    // Saved and restored so that a message never disturbs the error number
    // that the caller is about to print or still needs.
    int saved_errno = errno;
    char small[512];
    va_list again;
    // The first vsnprintf uses up args; a second pass over a long message needs a copy taken
    // before it.
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    // A negative length means the formatting failed: nothing is written, but the cleanup below
    // still runs.
    if (length >= 0) {
        // The length, not strlen: a %c may put a zero byte into the line.
        std::string_view message(small, static_cast<std::size_t>(length));
        std::string big;
        // The length leaves out the terminator, so 511 bytes fit and 512 are already cut. Until
        // message is pointed at big, it may claim more bytes than small holds, and only its size
        // may be used.
        if (message.size() >= sizeof small) {
            big.assign(message.size() + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, again);
            message = std::string_view(big.data(), message.size());
        }
        // Only standard output is held; a message for standard error goes out at once, ahead of
        // the held ones.
        if (held_ != nullptr && fd == platform::standard_output) {
            held_->append(message);
        } else {
            write_out(fd, message);
        }
    }
    va_end(again);
    errno = saved_errno;
}

void console::vsay(kind what, const char* format, va_list args) {
    if (!preview_) {
        format_and_write(platform::standard_output, format, args);
    } else if (what == kind::failure) {
        format_and_write(platform::standard_error, format, args);
    }
}

void console::say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsay(kind::report, format, args);
    va_end(args);
}

void console::say_failure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsay(kind::failure, format, args);
    va_end(args);
}

void console::say_on_standard_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_and_write(platform::standard_error, format, args);
    va_end(args);
}

}  // namespace tvx::console
