// The input stream of the file in process: buffered reads over a file
// descriptor into the program's input buffer, one byte of push-back, and
// bulk access for the engine.
#pragma once

#include <cstddef>
#include <span>

#include "platform/stream_registry.hpp"
#include "platform/unique_fd.hpp"

namespace tvx::platform {

class fd_source final : public stream {
public:
    static constexpr int end_of_input = -1;

    fd_source() = default;
    ~fd_source() override;

    // Takes `fd` and reads it through `buffer` from its current position.
    void open(unique_fd fd, std::span<unsigned char> buffer);

    // The next byte, or end_of_input at the end or after a failed read.
    int get() {
        if (position_ == end_ && !refill()) return end_of_input;
        return buffer_[position_++];
    }

    // Pushes back the byte that `get` has just returned: it stays in the
    // buffer, so this cannot fail.
    void unget() { --position_; }

    // The bytes read but not yet taken; refills when there are none. Empty
    // at the end of the input or after a failed read.
    std::span<const unsigned char> available() {
        if (position_ == end_) refill();
        return {buffer_.data() + position_, end_ - position_};
    }

    void consume(std::size_t count) { position_ += count; }

    // 0, or the errno of a read that failed before the end of the file.
    int error() const noexcept { return error_; }
    int fd() const noexcept { return fd_.get(); }
    [[nodiscard]] unique_fd duplicate() const noexcept { return fd_.duplicate(); }

    int close(pending what) override;

    // Gives up the file without closing it: the stream is closed and no
    // longer among the open ones.
    [[nodiscard]] unique_fd release();

private:
    bool refill();

    unique_fd fd_;
    std::span<unsigned char> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    int error_ = 0;
};

}  // namespace tvx::platform
