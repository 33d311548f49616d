// The disk writes of a waiting work file, made on threads of the pool: the
// start of its writes when it begins to wait, and its sync when its group
// is drained, while the syncs of the other files of the group run too, so
// that the disk confirms them together. The sync's result is taken in the
// file's turn; its descriptor never closes while either may be under way.
#pragma once

#include <cstdint>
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

    // Starts the disk writes of the bytes [from, to) of `fd` on a thread of
    // `pool`; a failure shows at the sync.
    void start_writes(platform::worker_pool& pool, int fd, std::uint64_t from, std::uint64_t to) {
        auto promise = std::make_shared<std::promise<void>>();
        writes_ = promise->get_future();
        pool.post([promise, fd, from, to] {
            platform::start_disk_writes(fd, from, to);
            promise->set_value();
        });
    }

    // Syncs `fd` on a thread of `pool`.
    void start(platform::worker_pool& pool, int fd) {
        auto promise = std::make_shared<std::promise<int>>();
        sync_ = promise->get_future();
        pool.post([promise, fd] { promise->set_value(platform::sync_file(fd)); });
    }

    [[nodiscard]] bool started() const noexcept { return sync_.valid(); }

    // 0 or the errno of the sync, once it is done.
    [[nodiscard]] int take() { return sync_.get(); }

    // Until whatever was started and not taken is done.
    void wait() const {
        if (writes_.valid()) writes_.wait();
        if (sync_.valid()) sync_.wait();
    }

private:
    std::future<void> writes_;
    std::future<int> sync_;
};

}  // namespace tvx::rewrite
