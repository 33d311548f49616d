// Inside the platform layer only: blocking the break signals, for the
// critical section and for the waits that must let a request in
// atomically.
#pragma once

#include <signal.h>

#include "platform/signals.hpp"

namespace tvx::platform {

// SIGINT, SIGTERM and SIGHUP.
sigset_t break_signal_set();

// Blocks the break signals for its lifetime and restores the mask it found.
class break_signals_blocked {
public:
    break_signals_blocked();
    ~break_signals_blocked();
    break_signals_blocked(const break_signals_blocked&) = delete;
    break_signals_blocked& operator=(const break_signals_blocked&) = delete;

    // The mask before the block: a wait given it (ppoll) lets the signals
    // in for the wait alone.
    const sigset_t& before() const noexcept { return before_; }

private:
    sigset_t before_;
};

}  // namespace tvx::platform
