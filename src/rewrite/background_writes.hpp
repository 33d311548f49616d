// The disk writes of a work file started on threads of a pool, so that the
// thread that writes the file need not wait while the system sends a few
// MiB on their way. A failure of a start shows at the sync, as when it is
// made in place. The descriptor never closes while a start may be under
// way: whoever closes it waits first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/file_io.hpp"
#include "platform/worker_pool.hpp"

namespace tvx::rewrite {

class background_writes {
public:
    background_writes() = default;
    background_writes(background_writes&&) noexcept = default;
    background_writes& operator=(background_writes&& other) noexcept {
        wait();
        pending_ = std::move(other.pending_);
        return *this;
    }
    ~background_writes() { wait(); }

    // Starts the disk writes of the bytes [from, to) of `fd` on `pool`.
    void start(platform::worker_pool& pool, int fd, std::uint64_t from, std::uint64_t to) {
        if (!pending_) pending_ = std::make_shared<counter>();
        {
            std::lock_guard hold(pending_->lock);
            ++pending_->count;
        }
        pool.post([pending = pending_, fd, from, to] {
            platform::start_disk_writes(fd, from, to);
            std::lock_guard hold(pending->lock);
            if (--pending->count == 0) pending->none_left.notify_all();
        });
    }

    // Until every start is done.
    void wait() const {
        if (!pending_) return;
        std::unique_lock hold(pending_->lock);
        pending_->none_left.wait(hold, [&] { return pending_->count == 0; });
    }

private:
    struct counter {
        std::mutex lock;
        std::condition_variable none_left;
        unsigned count = 0;
    };
    std::shared_ptr<counter> pending_;
};

}  // namespace tvx::rewrite
