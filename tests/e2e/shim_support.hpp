// The fault shim of tests/shim preloaded into tvx from an end-to-end row:
// its rules, and the two pipes through which it announces a call and
// waits at a gate until the test opens it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tvx::e2e {

// The environment that preloads the shim with `rules` (its own syntax,
// FUNC:NTH:ACTION[:PATTERN] separated by ';'). A sanitized tvx is told
// that its runtime need not come first.
std::vector<std::string> shim_env(const std::string& rules);

// One announcement of the shim: "read 2" and the path of the call.
struct announcement {
    long pid = 0;
    long thread = 0;   // the kernel's id of the thread that made the call
    std::string call;  // function and number, e.g. "renameat2 1"
    std::string name;

    bool on_main_thread() const { return thread == pid; }
};

// "PID FUNC N NAME" (the name may hold blanks: it is the rest of the line);
// the first field may be "PID/TID", as the shim writes it where the test
// asks for the threads (without it, the call is the main thread's).
std::optional<announcement> parse_announcement(const std::string& line);

// The announcement and gate pipes of one run, and a thread that answers
// each announcement.
class shim_gate {
public:
    // `answer` runs on the thread for each announced call and opens the
    // gate with `release` when it sees fit.
    using answer_fn = std::function<void(shim_gate& gate, const announcement& announced)>;

    explicit shim_gate(answer_fn answer);
    ~shim_gate();
    shim_gate(const shim_gate&) = delete;
    shim_gate& operator=(const shim_gate&) = delete;

    // The variables that point the shim at the pipes and have it tell each
    // call's thread.
    std::vector<std::string> env() const;

    // Lets the call that waits at the gate go on.
    void release();

    // Once the program has ended: ends the thread and returns every call
    // announced, in order.
    std::vector<announcement> finish();

private:
    void watch();

    answer_fn answer_;
    int notify_read_ = -1, notify_write_ = -1;
    int gate_read_ = -1, gate_write_ = -1;
    std::vector<announcement> seen_;
    std::thread thread_;
};

}  // namespace tvx::e2e
