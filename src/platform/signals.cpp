#include "platform/signals.hpp"

#include <csignal>
#include <cstring>

#include <signal.h>
#include <unistd.h>

#include "platform/signal_block.hpp"

namespace tvx::platform {
namespace {

constexpr int break_signals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler must reach: the one mutable global of the program's
// own floor.
volatile std::sig_atomic_t requested_signal = 0;

static_assert(sizeof(sigset_t) <= 128, "the room for the mask in break_signals_blocked");

void set_default_dispositions() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s : break_signals) sigaction(s, &dfl, nullptr);
}

extern "C" void record_break(int signal_number) {
    // The handler stays: a second request (a supervisor that signals the
    // program and then its whole group, a user who presses Ctrl-C twice)
    // changes nothing, so the clean-up is never cut short, and the first
    // request, even one not acted on yet, decides how the run ends.
    if (requested_signal == 0) requested_signal = signal_number;
}

}  // namespace

sigset_t break_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : break_signals) sigaddset(&set, s);
    return set;
}

int requested_break_signal() { return requested_signal; }

bool break_requested() { return requested_signal != 0; }

bool break_can_be_acted_on() {
    if (requested_signal == 0) return false;
    sigset_t now;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &now) != 0) return true;
    for (int s : break_signals) {
        if (sigismember(&now, s) == 1) return false;
    }
    return true;
}

break_signals_blocked::break_signals_blocked() {
    sigset_t set = break_signal_set();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &set, &before);
    std::memcpy(before_, &before, sizeof before);
}

break_signals_blocked::~break_signals_blocked() { pthread_sigmask(SIG_SETMASK, &::tvx::platform::mask_before(*this), nullptr); }

void install_break_handler() {
    struct sigaction sa {};
    sa.sa_handler = record_break;
    // Two requests pending at once are let in one at a time, the lower
    // signal first, so that the first to be recorded is always the same.
    sa.sa_mask = break_signal_set();
    // No SA_RESTART: a blocked read (the key wait, a slow file) must come
    // back with EINTR so that the request is acted on.
    sa.sa_flags = 0;
    for (int s : break_signals) sigaction(s, &sa, nullptr);

    // A closed console must not stop the run, and a file-size limit must
    // fail a write (EFBIG, with its stop) instead of killing the run with
    // its work file left behind.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
    sigaction(SIGXFSZ, &ign, nullptr);
}

void die_by_signal(int signal_number) {
    set_default_dispositions();
    // Only this signal is let in: a second one of another kind still
    // pending must not decide how the caller sees the run end.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    raise(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Only reached if the signal could not end the process.
    _exit(128 + signal_number);
}

}  // namespace tvx::platform
