#include "platform/terminal.hpp"

#include <cerrno>
#include <cwchar>
#include <optional>

#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/signal_block.hpp"
#include "platform/signals.hpp"

namespace tvx::platform {
namespace {

// Puts the terminal into single-key mode for its lifetime.
class raw_terminal {
public:
    explicit raw_terminal(const termios& saved) : saved_(saved) {
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_lflag |= ISIG;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    }
    ~raw_terminal() { tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_); }
    raw_terminal(const raw_terminal&) = delete;
    raw_terminal& operator=(const raw_terminal&) = delete;

private:
    termios saved_;
};

key_read wait_and_read() {
    // The signals stay blocked from the look at the flag until the wait,
    // which lets them in atomically: a request that comes in between
    // interrupts the wait instead of being lost behind a blocking read.
    break_signals_blocked blocked;
    if (break_requested()) return key_read::interrupted;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (ppoll(&input, 1, nullptr, &mask_before(blocked)) < 0) {
        return errno == EINTR ? key_read::interrupted : key_read::key;
    }
    // The key itself does not matter, nor whether the read got one: an end
    // of input or a closed input counts as the key.
    char key;
    ssize_t got = ::read(STDIN_FILENO, &key, 1);
    static_cast<void>(got);
    return key_read::key;
}

}  // namespace

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool is_same_terminal(int a, int b) {
    struct stat first, second;
    return is_terminal(a) && is_terminal(b) && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

std::size_t terminal_columns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::size_t character_columns(char32_t c) {
    // The table of the built-in C.UTF-8 locale, asked on this thread
    // alone: the program's own locale stays "C".
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{}) return 1;
    locale_t before = uselocale(utf8);
    int columns = wcwidth(static_cast<wchar_t>(c));
    uselocale(before);
    return columns < 0 ? 1 : static_cast<std::size_t>(columns);
}

key_read read_one_key() {
    termios saved;
    std::optional<raw_terminal> mode;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) mode.emplace(saved);
    return wait_and_read();
}

}  // namespace tvx::platform
