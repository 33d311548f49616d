#include "platform/releaser.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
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

void start(const std::shared_ptr<releaser::shared>& r) {
    // Every signal stays with the main thread: the break is acted on there.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread(release_forever, r).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    r->started = true;
}

}  // namespace

releaser::releaser() : shared_(std::make_shared<shared>()) {}

void releaser::release_later(unique_fd fd) {
    if (!fd.is_open()) return;
    std::lock_guard hold(shared_->lock);
    if (!shared_->started) start(shared_);
    shared_->queue.push_back(fd.release());
    shared_->handed_since_wait = true;
    shared_->wake.notify_one();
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
