// The input stream of the file in process: buffered reads over a file
// descriptor into the program's input buffer, one byte of push-back, and
// bulk access for the engine; where asked, a digest of every byte read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/unique_fd.hpp"
#include "rewrite/content_digest.hpp"

namespace tvx::console {
class progress_line;
}

namespace tvx::rewrite {

class input_stream {
public:
    static constexpr int end_of_input = -1;

    input_stream() = default;
    input_stream(input_stream&&) noexcept = default;
    input_stream& operator=(input_stream&&) noexcept = default;

    // Takes `fd` and reads it through `buffer` from its current position;
    // each refill is told to `progress`, where there is one.
    void open(platform::unique_fd fd, std::span<unsigned char> buffer, console::progress_line* progress);

    // Digests every byte read from here on (before the first read: all of
    // them), for a file whose time stamps cannot tell a change.
    void keep_digest() { digest_.emplace(); }

    // The digest of the bytes read, where one is kept.
    [[nodiscard]] std::optional<std::uint64_t> digest() const {
        return digest_ ? std::optional<std::uint64_t>(digest_->value()) : std::nullopt;
    }

    // What a read ahead of the file's turn took from an open stream
    // before its first read here: `bytes` (at most a buffer), then the end
    // of the file or the errno of the read that failed (`read_error`), or
    // with `more` neither: the reads go on from the descriptor's position.
    struct bytes_read_ahead {
        std::vector<unsigned char> bytes;
        bool more = false;
        int read_error = 0;
    };
    // Hands them out as the first refill would have read them.
    void take_read_ahead(bytes_read_ahead early) { early_ = std::move(early); }

    // Gives an open stream its buffer and progress line before its first
    // read.
    void attach_buffer(std::span<unsigned char> buffer, console::progress_line* progress) noexcept {
        buffer_ = buffer;
        progress_ = progress;
    }

    // The next byte, or end_of_input at the end or after a failed read.
    int get() {
        if (position_ == end_ && !refill()) return end_of_input;
        return data_[position_++];
    }

    // Pushes back the byte that `get` has just returned: it stays in the
    // buffer, so this cannot fail.
    void unget() { --position_; }

    // The bytes read but not yet taken; refills when there are none. Empty
    // at the end of the input or after a failed read.
    std::span<const unsigned char> available() {
        if (position_ == end_) refill();
        return {data_ + position_, end_ - position_};
    }

    void consume(std::size_t count) { position_ += count; }

    // 0, or the errno of a read that failed before the end of the file:
    // EINTR when a break request is to be acted on first. Each refill is a
    // point where the program looks for one.
    int error() const noexcept { return error_; }
    int fd() const noexcept { return fd_.get(); }
    bool is_open() const noexcept { return fd_.is_open(); }
    [[nodiscard]] platform::unique_fd duplicate() const noexcept { return fd_.duplicate(); }

    // Closes the file and lets go of the buffer. Returns 0 or errno.
    [[nodiscard]] int close();

private:
    bool refill();
    bool hand_out_read_ahead();
    bool read_more();

    platform::unique_fd fd_;
    std::span<unsigned char> buffer_;
    // The bytes handed out: the buffer's, or those read ahead.
    const unsigned char* data_ = nullptr;
    std::optional<bytes_read_ahead> early_;
    std::vector<unsigned char> early_bytes_;
    console::progress_line* progress_ = nullptr;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    int error_ = 0;
    std::optional<content_digest> digest_;
};

}  // namespace tvx::rewrite
