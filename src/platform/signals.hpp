// The break signals (SIGINT, SIGTERM, SIGHUP): the handler only records
// the first request; whoever owns the program decides where it looks at
// the record and what it does then.
#pragma once

namespace tvx::platform {

// Installs the recording handler for the three break signals, and ignores
// SIGPIPE and SIGXFSZ.
void install_break_handler();

// The signal of the first request recorded, or 0 when none is.
[[nodiscard]] int requested_break_signal();

// True when a request is recorded.
[[nodiscard]] bool break_requested();

// True when a request is recorded and the break signals are not blocked in
// the calling thread, so that its owner can act on it now. An interrupted
// call then gives up with EINTR instead of being made again
// (interrupted.hpp); inside a blocked stretch it is made again.
[[nodiscard]] bool break_can_be_acted_on();

// Blocks the three break signals for its lifetime and restores the mask
// it found.
class break_signals_blocked {
public:
    break_signals_blocked();
    ~break_signals_blocked();
    break_signals_blocked(const break_signals_blocked&) = delete;
    break_signals_blocked& operator=(const break_signals_blocked&) = delete;

    // The mask before the block, a sigset_t: a wait given it (ppoll) lets
    // the signals in for the wait alone. Within the platform only.
    const void* mask_before() const noexcept { return before_; }

private:
    // Room for the mask, so that no caller needs the system's headers.
    alignas(8) unsigned char before_[128];
};

// Ends the program by `signal_number` with its default disposition, so the
// caller sees a death by that signal.
[[noreturn]] void die_by_signal(int signal_number);

}  // namespace tvx::platform
