#include "platform/releaser.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace tvx::platform {
namespace {

struct releasing {
    std::mutex lock;
    std::condition_variable wake, done;
    std::deque<int> queue;
    bool busy = false;
    bool started = false;
    // Handed over since the last wait: what that wait may have freed.
    bool handed_since_wait = false;
};

releasing& state() {
    // Never destroyed: the thread may still run while the program ends.
    static releasing* r = new releasing;
    return *r;
}

void release_forever(releasing& r) {
    std::unique_lock hold(r.lock);
    for (;;) {
        r.wake.wait(hold, [&] { return !r.queue.empty(); });
        int fd = r.queue.front();
        r.queue.pop_front();
        r.busy = true;
        hold.unlock();
        ::close(fd);
        hold.lock();
        r.busy = false;
        if (r.queue.empty()) r.done.notify_all();
    }
}

void start(releasing& r) {
    // Every signal stays with the main thread: the break is acted on there.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread(release_forever, std::ref(r)).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    r.started = true;
}

}  // namespace

void release_later(unique_fd fd) {
    if (!fd.is_open()) return;
    releasing& r = state();
    std::lock_guard hold(r.lock);
    if (!r.started) start(r);
    r.queue.push_back(fd.release());
    r.handed_since_wait = true;
    r.wake.notify_one();
}

bool wait_for_releases() {
    releasing& r = state();
    std::unique_lock hold(r.lock);
    // Whether the thread has closed them yet when a write fails is a
    // matter of timing; that they were handed over is not. So the answer
    // does not depend on how far the thread has come.
    bool any = r.handed_since_wait;
    r.handed_since_wait = false;
    r.done.wait(hold, [&] { return r.queue.empty() && !r.busy; });
    return any;
}

}  // namespace tvx::platform
