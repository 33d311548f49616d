// Threads for the run's side work: the syncs of a group of work files,
// files read ahead of their turn. Each task runs on one of them, soon, in
// no promised order; whoever posts a task waits for its result itself.
// Every signal stays with the program's own thread, where a break is
// acted on.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace tvx::platform {

class worker_pool {
public:
    // At most `most_threads`, started as tasks come.
    explicit worker_pool(unsigned most_threads);
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;
    // The threads end once the tasks posted are done; nobody waits for
    // them here.
    ~worker_pool();

    // Runs `task` on a thread of the pool. Where no thread is running and
    // none can be started (EAGAIN under RLIMIT_NPROC or a container's pids
    // limit), it runs here, before post returns.
    void post(std::function<void()> task);

    // True once no thread runs and none can be started: every task is
    // run by post itself.
    [[nodiscard]] bool runs_tasks_itself() const;

    // Runs each of `tasks` likewise, waking the threads once for all.
    void post_all(std::vector<std::function<void()>> tasks);

    struct shared;

private:
    // Shared with the threads, which may still run while the program ends.
    std::shared_ptr<shared> shared_;
};

}  // namespace tvx::platform
