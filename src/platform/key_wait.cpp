#include "platform/key_wait.hpp"

#include <cerrno>

#include <termios.h>
#include <unistd.h>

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

// One read; true once a key (or the end of input) has come, false when a
// signal interrupted the wait.
bool read_one_byte() {
    char key;
    ssize_t n = ::read(STDIN_FILENO, &key, 1);
    return !(n < 0 && errno == EINTR);
}

}  // namespace

void wait_for_key() {
    termios saved;
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    for (;;) {
        bool got_key;
        if (terminal) {
            raw_terminal mode(saved);
            got_key = read_one_byte();
        } else {
            got_key = read_one_byte();
        }
        if (got_key) return;
        // The terminal is itself again here, before the break sequence
        // prints anything or ends the program.
        check_break();
    }
}

}  // namespace tvx::platform
