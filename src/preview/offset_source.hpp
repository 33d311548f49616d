// The input of one pass of the preview: the file read by offset through a
// buffer of the preview's own, from a point where the pass begins up to a
// point where it ends, as if the file ended there. Several passes can read
// the same file at once, each at its own place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace tvx::console {
class progress_line;
}

namespace tvx::preview {

class offset_source {
public:
    static constexpr int end_of_input = -1;
    static constexpr std::uint64_t file_end = std::numeric_limits<std::uint64_t>::max();

    // Each refill is told to `progress`, where there is one: only the pass
    // that reads the file once from its start to its end has one.
    offset_source(int fd, std::span<unsigned char> buffer, std::uint64_t begin, std::uint64_t end = file_end,
                  console::progress_line* progress = nullptr)
        : fd_(fd), buffer_(buffer), next_read_(begin), end_(end), progress_(progress) {}

    offset_source(const offset_source&) = delete;
    offset_source& operator=(const offset_source&) = delete;

    // The next byte, or end_of_input at the end or after a failed read.
    int get() {
        if (position_ == window_end_ && !refill()) return end_of_input;
        return buffer_[position_++];
    }

    // Pushes back the byte that get() has just returned: it stays in the
    // buffer.
    void unget() { --position_; }

    // The bytes read and not yet taken; refills when there are none. Empty
    // at the end or after a failed read.
    std::span<const unsigned char> available() {
        if (position_ == window_end_) refill();
        return {buffer_.data() + position_, window_end_ - position_};
    }

    void consume(std::size_t count) { position_ += count; }

    // 0, or the errno of a read that failed before the end: EINTR when a
    // break request is to be acted on first. Each refill is a point where
    // the program looks for one.
    int error() const noexcept { return error_; }

private:
    bool refill();

    int fd_;
    std::span<unsigned char> buffer_;
    std::uint64_t next_read_;  // file offset of the byte after the window
    std::uint64_t end_;
    console::progress_line* progress_;
    std::size_t position_ = 0;
    std::size_t window_end_ = 0;
    bool at_end_ = false;
    int error_ = 0;
};

}  // namespace tvx::preview
