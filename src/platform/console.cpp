#include "platform/console.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "platform/signals.hpp"
#include "platform/write_all.hpp"

namespace tvx::platform {

void say(const char* format, ...) {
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
        if (static_cast<std::size_t>(length) < sizeof small) {
            (void)write_all(STDOUT_FILENO, small, static_cast<std::size_t>(length));
        } else {
            std::string big(static_cast<std::size_t>(length) + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, again);
            (void)write_all(STDOUT_FILENO, big.data(), static_cast<std::size_t>(length));
        }
    }
    va_end(again);
    errno = saved_errno;
    check_break();
}

}  // namespace tvx::platform
