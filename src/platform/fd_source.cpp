#include "platform/fd_source.hpp"

#include <cerrno>

#include <unistd.h>

#include "platform/interrupted.hpp"
#include "platform/progress.hpp"
#include "platform/signals.hpp"

namespace tvx::platform {

fd_source::~fd_source() {
    if (fd_.is_open()) (void)close(pending::drop);
}

void fd_source::open(unique_fd fd, std::span<unsigned char> buffer) {
    fd_ = std::move(fd);
    buffer_ = buffer;
    position_ = end_ = 0;
    at_end_ = false;
    error_ = 0;
    register_open();
}

bool fd_source::refill() {
    if (at_end_ || !fd_.is_open()) return false;
    check_break();
    ssize_t n = retry_interrupted([&] { return ::read(fd_.get(), buffer_.data(), buffer_.size()); });
    if (n > 0) {
        position_ = 0;
        end_ = static_cast<std::size_t>(n);
        progress_read(fd_.get(), end_);
        return true;
    }
    // A failed read is not the end of the file: the engine sees the error
    // and the file is not committed.
    if (n < 0) error_ = errno;
    at_end_ = true;
    return false;
}

int fd_source::close(pending) {
    register_closed();
    position_ = end_ = 0;
    return fd_.close();
}

}  // namespace tvx::platform

namespace tvx::platform {

unique_fd fd_source::release() {
    register_closed();
    position_ = end_ = 0;
    return std::move(fd_);
}

}  // namespace tvx::platform
