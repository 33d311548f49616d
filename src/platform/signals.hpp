// The user's break request (SIGINT, SIGTERM, SIGHUP): the handler only
// records it; the program acts on it at the points where it looks.
#pragma once

namespace tvx::platform {

// What the program does with a recorded request; it never returns.
using break_action = void (*)(int signal_number);

// Installs the handler for the three break signals and ignores SIGPIPE.
// `action` runs at the next check after a request.
void install_break_handler(break_action action);

// True when a request is recorded and not yet acted on.
[[nodiscard]] bool break_requested();

// Runs the break action if a request is recorded and no critical section
// is open. The named check points of the program call it; it does not
// return when it acts.
void check_break();

// Ends the program by `signal_number` with its default disposition, so the
// caller sees a death by that signal.
[[noreturn]] void die_by_signal(int signal_number);

// Blocks the three break signals for its lifetime. A request that arrives
// meanwhile waits for the next check point after the outermost section
// has ended: the caller first finishes the bookkeeping of what the section
// did (the count of a committed file), then looks.
class critical_section {
public:
    critical_section();
    ~critical_section();
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
};

}  // namespace tvx::platform
