// Inside the platform layer only: the set of break signals, for the waits
// that must let a request in atomically.
#pragma once

#include <signal.h>

namespace tvx::platform {

// SIGINT, SIGTERM and SIGHUP.
sigset_t break_signal_set();

// True when a request is recorded and not yet acted on.
bool break_requested();

}  // namespace tvx::platform
