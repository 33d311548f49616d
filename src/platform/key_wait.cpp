#include "platform/key_wait.hpp"

#include <cerrno>
#include <optional>

#include <poll.h>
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

// Waits for one byte. True once a key (or the end of input, or a closed
// input) has come; false when a break request is to be acted on.
bool read_one_key() {
    // The signals stay blocked from the look at the flag until the wait,
    // which lets them in atomically: a request that comes in between
    // interrupts the wait instead of being lost behind a blocking read.
    break_signals_blocked blocked;
    if (break_requested()) return false;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (ppoll(&input, 1, nullptr, &blocked.before()) < 0) return errno != EINTR;
    // The key itself does not matter, nor whether the read got one: an end
    // of input or a closed input counts as the key.
    char key;
    ssize_t got = ::read(STDIN_FILENO, &key, 1);
    static_cast<void>(got);
    return true;
}

}  // namespace

void wait_for_key() {
    termios saved;
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    for (;;) {
        bool got_key;
        {
            std::optional<raw_terminal> mode;
            if (terminal) mode.emplace(saved);
            got_key = read_one_key();
        }
        if (got_key) return;
        // The terminal is itself again here, before the break sequence
        // prints anything or ends the program.
        check_break();
    }
}

bool key_can_be_pressed() { return isatty(STDIN_FILENO) == 1; }

}  // namespace tvx::platform
