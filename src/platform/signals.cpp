#include "platform/signals.hpp"

#include <csignal>
#include <optional>

#include <signal.h>
#include <unistd.h>

#include "platform/signal_block.hpp"

namespace tvx::platform {
namespace {

constexpr int break_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t requested_signal = 0;
break_action registered_action = nullptr;
bool break_running = false;
int critical_depth = 0;
// The block of the outermost critical section.
std::optional<break_signals_blocked> critical_block;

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

bool break_requested() { return requested_signal != 0; }

break_signals_blocked::break_signals_blocked() {
    sigset_t set = break_signal_set();
    sigprocmask(SIG_BLOCK, &set, &before_);
}

break_signals_blocked::~break_signals_blocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

void install_break_handler(break_action action) {
    registered_action = action;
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

void check_break() {
    if (requested_signal == 0 || critical_depth > 0 || break_running) return;
    break_running = true;
    int signal_number = requested_signal;
    // The signals wait until the sequence has deleted the work file and
    // printed its lines; die_by_signal lets the one that asked in.
    break_signals_blocked blocked;
    if (registered_action != nullptr) registered_action(signal_number);
    die_by_signal(signal_number);
}

void die_by_signal(int signal_number) {
    set_default_dispositions();
    // Only this signal is let in: a second one of another kind still
    // pending must not decide how the caller sees the run end.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    raise(signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // Only reached if the signal could not end the process.
    _exit(128 + signal_number);
}

critical_section::critical_section() {
    if (critical_depth++ == 0) critical_block.emplace();
}

critical_section::~critical_section() {
    if (--critical_depth == 0) critical_block.reset();
}

}  // namespace tvx::platform
