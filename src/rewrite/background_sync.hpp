// The sync of a waiting work file, made on a thread of the pool when its
// group is drained, while the syncs of the other files of the group run
// too, so that the disk confirms them together. Its result is taken in the
// file's turn; its descriptor never closes while the sync may be under way.
#pragma once

#include <future>
#include <memory>

#include "platform/file_io.hpp"
#include "platform/worker_pool.hpp"

namespace tvx::rewrite {

class background_sync {
public:
    background_sync() = default;
    background_sync(background_sync&&) noexcept = default;
    background_sync& operator=(background_sync&&) = delete;
    ~background_sync() { wait(); }

    // Syncs `fd` on a thread of `pool`.
    void start(platform::worker_pool& pool, int fd) {
        auto promise = std::make_shared<std::promise<int>>();
        sync_ = promise->get_future();
        pool.post([promise, fd] { promise->set_value(platform::sync_file(fd)); });
    }

    [[nodiscard]] bool started() const noexcept { return sync_.valid(); }

    // 0 or the errno of the sync, once it is done.
    [[nodiscard]] int take() { return sync_.get(); }

    // Until a sync started and not taken is done.
    void wait() const {
        if (sync_.valid()) sync_.wait();
    }

private:
    std::future<int> sync_;
};

}  // namespace tvx::rewrite
