#include "platform/releaser.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace tvx::platform {

struct releaser::shared {
    std::mutex lock;
    std::condition_variable wake, done;
    std::deque<int> queue;
    bool busy = false;
    bool started = false;
    // The closes are made on the caller's thread: the run keeps every call
    // on one, or the thread could not be started (no second thread under
    // RLIMIT_NPROC or a container's pids limit).
    bool on_caller = false;
    // Handed over since the last wait: what that wait may have freed.
    bool handed_since_wait = false;
};

namespace {

void release_forever(std::shared_ptr<releaser::shared> r) {
    std::unique_lock hold(r->lock);
    for (;;) {
        r->wake.wait(hold, [&] { return !r->queue.empty(); });
        int fd = r->queue.front();
        r->queue.pop_front();
        r->busy = true;
        hold.unlock();
        ::close(fd);
        hold.lock();
        r->busy = false;
        if (r->queue.empty()) r->done.notify_all();
    }
}

// True when the thread runs.
bool start(const std::shared_ptr<releaser::shared>& r) {
    // Every signal stays with the main thread: the break is acted on there.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        std::thread(release_forever, r).detach();
        r->started = true;
    } catch (const std::system_error&) {
        r->on_caller = true;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return r->started;
}

}  // namespace

releaser::releaser(bool own_thread) : shared_(std::make_shared<shared>()) { shared_->on_caller = !own_thread; }

void releaser::release_later(unique_fd fd) {
    if (!fd.is_open()) return;
    std::unique_lock hold(shared_->lock);
    // Freed either way: a later wait tells of them alike.
    shared_->handed_since_wait = true;
    if (!shared_->started && (shared_->on_caller || !start(shared_))) {
        // On the program's own thread, as a run without the thread would.
        hold.unlock();
        (void)fd.close();
        return;
    }
    shared_->queue.push_back(fd.release());
    shared_->wake.notify_one();
}

void releaser::freed_here() {
    std::lock_guard hold(shared_->lock);
    shared_->handed_since_wait = true;
}

std::size_t releaser::pending() const {
    std::lock_guard hold(shared_->lock);
    return shared_->queue.size() + (shared_->busy ? 1 : 0);
}

bool releaser::wait_for_releases() {
    std::unique_lock hold(shared_->lock);
    // Whether the thread has closed them yet when a write fails is a
    // matter of timing; that they were handed over is not. So the answer
    // does not depend on how far the thread has come.
    bool any = shared_->handed_since_wait;
    shared_->handed_since_wait = false;
    shared_->done.wait(hold, [&] { return shared_->queue.empty() && !shared_->busy; });
    return any;
}

}  // namespace tvx::platform
