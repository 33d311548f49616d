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

void console::write_out(std::string_view text) {
    if (progress_ != nullptr) progress_->before_output(text);
    (void)platform::write_all(platform::standard_output, text.data(), text.size());
}

void console::write_held(std::string_view text) {
    int saved_errno = errno;
    write_out(text);
    errno = saved_errno;
}

void console::say(const char* format, ...) {
    // Saved and restored so that a message never disturbs the error number
    // that the caller is about to print or still needs.
    int saved_errno = errno;
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length >= 0) {
        // The length, not strlen: a %c may put a zero byte into the line.
        std::string_view message(small, static_cast<std::size_t>(length));
        std::string big;
        if (message.size() >= sizeof small) {
            big.assign(message.size() + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, again);
            message = std::string_view(big.data(), message.size());
        }
        if (held_ != nullptr) {
            held_->append(message);
        } else {
            write_out(message);
        }
    }
    va_end(again);
    errno = saved_errno;
}

}  // namespace tvx::console
