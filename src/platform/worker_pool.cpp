#include "platform/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <signal.h>

namespace tvx::platform {

struct worker_pool::shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    unsigned most_threads = 1;
    unsigned threads = 0;
    // Threads waiting for a task, and threads started that have not come
    // to their first wait: both take the next tasks.
    unsigned idle = 0;
    unsigned starting = 0;
    // A start failed: no more are tried.
    bool refused = false;
    bool ending = false;
};

namespace {

void work_forever(std::shared_ptr<worker_pool::shared> pool) {
    std::unique_lock hold(pool->lock);
    --pool->starting;
    for (;;) {
        if (pool->queue.empty()) {
            if (pool->ending) break;
            ++pool->idle;
            pool->wake.wait(hold, [&] { return !pool->queue.empty() || pool->ending; });
            --pool->idle;
            continue;
        }
        std::function<void()> task = std::move(pool->queue.front());
        pool->queue.pop_front();
        hold.unlock();
        task();
        // What it held goes before the next task is waited for.
        task = nullptr;
        hold.lock();
    }
    --pool->threads;
}

// True when one more thread runs. Called with the lock held.
bool start_one(const std::shared_ptr<worker_pool::shared>& pool) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        std::thread(work_forever, pool).detach();
        ++pool->threads;
        ++pool->starting;
    } catch (const std::system_error&) {
        pool->refused = true;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !pool->refused;
}

}  // namespace

worker_pool::worker_pool(unsigned most_threads) : shared_(std::make_shared<shared>()) {
    shared_->most_threads = most_threads == 0 ? 1 : most_threads;
}

worker_pool::~worker_pool() {
    std::lock_guard hold(shared_->lock);
    shared_->ending = true;
    shared_->wake.notify_all();
}

bool worker_pool::runs_tasks_itself() const {
    std::lock_guard hold(shared_->lock);
    return shared_->refused && shared_->threads == 0;
}

void worker_pool::post(std::function<void()> task) {
    std::vector<std::function<void()>> one;
    one.push_back(std::move(task));
    post_all(std::move(one));
}

void worker_pool::post_all(std::vector<std::function<void()>> tasks) {
    if (tasks.empty()) return;
    std::unique_lock hold(shared_->lock);
    // A thread for every task that finds none to take it, up to the most.
    const std::size_t waiting = shared_->queue.size() + tasks.size();
    while (!shared_->refused && shared_->threads < shared_->most_threads &&
           shared_->idle + shared_->starting < waiting) {
        if (!start_one(shared_)) break;
    }
    if (shared_->threads == 0) {
        hold.unlock();
        for (std::function<void()>& task : tasks) task();
        return;
    }
    for (std::function<void()>& task : tasks) shared_->queue.push_back(std::move(task));
    // One thread woken for each task, as far as any wait.
    for (std::size_t n = std::min<std::size_t>(tasks.size(), shared_->idle); n > 0; --n) shared_->wake.notify_one();
}

}  // namespace tvx::platform
