// Inside the platform layer only: the set of the break signals and the
// mask a blocked stretch found, for the waits that must let a request in
// atomically.
#pragma once

#include <signal.h>

#include "platform/signals.hpp"

namespace tvx::platform {

// SIGINT, SIGTERM and SIGHUP.
sigset_t break_signal_set();

inline const sigset_t& mask_before(const break_signals_blocked& blocked) {
    return *static_cast<const sigset_t*>(blocked.mask_before());
}

}  // namespace tvx::platform
