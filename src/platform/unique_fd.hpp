// Sole ownership of one file descriptor.
#pragma once

#include <utility>

namespace tvx::platform {

class unique_fd {
public:
    explicit unique_fd(int fd = -1) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    ~unique_fd();
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // A second descriptor of the same open file, or none when that fails.
    [[nodiscard]] unique_fd duplicate() const noexcept;
    // Explicit: written data is safe only once close has succeeded.
    // Returns 0 or the errno of the failed close.
    [[nodiscard]] int close() noexcept;

private:
    int fd_;
};

}  // namespace tvx::platform
