#include "rewrite/input_stream.hpp"

#include <cerrno>

#include "console/progress_line.hpp"
#include "platform/file_io.hpp"
#include "platform/signals.hpp"

namespace tvx::rewrite {

void input_stream::open(platform::unique_fd fd, std::span<unsigned char> buffer, console::progress_line* progress) {
    fd_ = std::move(fd);
    buffer_ = buffer;
    progress_ = progress;
    position_ = end_ = 0;
    data_ = nullptr;
    at_end_ = false;
    error_ = 0;
    digest_.reset();
    early_.reset();
}

bool input_stream::hand_out_read_ahead() {
    bytes_read_ahead early = std::move(*early_);
    early_.reset();
    // Kept until the next refill: the bytes are handed out from it.
    early_bytes_ = std::move(early.bytes);
    if (!early.more) {
        at_end_ = true;
        error_ = early.read_error;
    }
    if (early_bytes_.empty()) return early.more && read_more();
    data_ = early_bytes_.data();
    position_ = 0;
    end_ = early_bytes_.size();
    if (digest_) digest_->add({data_, end_});
    if (progress_ != nullptr) progress_->read(fd_.get(), end_);
    return true;
}

bool input_stream::refill() {
    if (!fd_.is_open()) return false;
    // A failed read is not the end of the file: the engine sees the error
    // and the file is not committed. A break request stops the pass the
    // same way, and is acted on where the pass comes back.
    if (early_ && !at_end_) {
        if (platform::break_can_be_acted_on()) {
            error_ = EINTR;
            at_end_ = true;
            return false;
        }
        return hand_out_read_ahead();
    }
    if (at_end_) return false;
    return read_more();
}

bool input_stream::read_more() {
    platform::transferred t{0, EINTR};
    if (!platform::break_can_be_acted_on()) t = platform::read_some(fd_.get(), buffer_.data(), buffer_.size());
    if (t.bytes > 0) {
        data_ = buffer_.data();
        position_ = 0;
        end_ = t.bytes;
        if (digest_) digest_->add({buffer_.data(), end_});
        if (progress_ != nullptr) progress_->read(fd_.get(), end_);
        return true;
    }
    error_ = t.error;
    at_end_ = true;
    return false;
}

int input_stream::close() {
    position_ = end_ = 0;
    buffer_ = {};
    data_ = nullptr;
    early_.reset();
    // Freed, not only emptied: a waiting file keeps its stream until its
    // commit.
    early_bytes_ = std::vector<unsigned char>();
    return fd_.close();
}

}  // namespace tvx::rewrite
