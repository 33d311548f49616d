/*
 * Connects a test to the shim inside the program it runs: environment strings carry the rules and
 * two pipe descriptors, and a thread turns each announced line into a record, stores it and calls
 * the test's answer before it takes the next. The records are shared without a lock, so they are
 * read only after the thread is joined. Build the gate first, give its env() to the program, and
 * call finish() once the program has ended.
 */
#include "shim_support.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tvx::e2e {
namespace {

// The -1 left behind makes a second close do nothing, so the destructor may run finish() again
// after the test did.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// In "12/15 read 2 a b" the first three blanks split off pid 12, thread 15, call "read 2" and name
// "a b". Without a third blank the name is empty; with fewer than two the result is nullopt.
std::optional<announcement> parse_announcement(const std::string& line) {
    std::size_t first = line.find(' ');
    if (first == std::string::npos) return std::nullopt;
    std::size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::size_t third = line.find(' ', second + 1);
    announcement a;
    const std::string who = line.substr(0, first);
    char* after_pid = nullptr;
    a.pid = std::strtol(who.c_str(), &after_pid, 10);
    a.thread = *after_pid == '/' ? std::strtol(after_pid + 1, nullptr, 10) : a.pid;
    a.call = line.substr(first + 1, third == std::string::npos ? std::string::npos : third - first - 1);
    a.name = third == std::string::npos ? std::string() : line.substr(third + 1);
    return a;
}

std::vector<std::string> shim_env(const std::string& rules) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
    return {
        "LD_PRELOAD=" TVX_FAULT_SHIM,
        "TVX_SHIM_RULES=" + rules,
        // The shim comes before the sanitizer's runtime in the load order.
        "ASAN_OPTIONS=" + asan_options + "verify_asan_link_order=0",
    };
}

shim_gate::shim_gate(answer_fn answer) : answer_(std::move(answer)) {
    int notify[2], gate[2];
    // The program inherits the shim's ends; the test's ends are its own.
    if (::pipe(notify) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // No destructor runs when a constructor throws, so the first pipe has to be closed here by
    // hand.
    if (::pipe(gate) != 0) {
        ::close(notify[0]);
        ::close(notify[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    notify_read_ = notify[0];
    notify_write_ = notify[1];
    gate_read_ = gate[0];
    gate_write_ = gate[1];
    ::fcntl(notify_read_, F_SETFD, FD_CLOEXEC);
    ::fcntl(gate_write_, F_SETFD, FD_CLOEXEC);
    // Started last, since watch() uses the descriptors and answer_ at once.
    thread_ = std::thread([this] { watch(); });
}

shim_gate::~shim_gate() { (void)finish(); }

std::vector<std::string> shim_gate::env() const {
    return {"TVX_SHIM_NOTIFY_FD=" + std::to_string(notify_write_), "TVX_SHIM_GATE_FD=" + std::to_string(gate_read_),
            "TVX_SHIM_NOTIFY_THREADS=1"};
}

void shim_gate::release() {
    for (;;) {
        ssize_t n = ::write(gate_write_, "g", 1);
        if (n == 1 || (n < 0 && errno != EINTR)) return;
    }
}

void shim_gate::watch() {
    std::string pending;
    char chunk[512];
    for (;;) {
        ssize_t n = ::read(notify_read_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // A read may end in the middle of a line; that part waits in pending until its newline
        // arrives.
        pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::optional<announcement> a = parse_announcement(pending.substr(0, end));
            pending.erase(0, end + 1);
            if (!a) continue;
            seen_.push_back(*a);
            answer_(*this, *a);
        }
    }
}

std::vector<announcement> shim_gate::finish() {
    // The program has ended: once the test's copies of the shim's ends are
    // gone, the thread reads the end of the announcements.
    close_fd(notify_write_);
    close_fd(gate_read_);
    // Joined before gate_write_ closes, as an answer still running may call release().
    if (thread_.joinable()) thread_.join();
    close_fd(notify_read_);
    close_fd(gate_write_);
    return std::exchange(seen_, {});
}

}  // namespace tvx::e2e
