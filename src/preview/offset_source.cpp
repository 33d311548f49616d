#include "preview/offset_source.hpp"

#include <algorithm>

#include "console/progress_line.hpp"
#include "preview/read_stretch.hpp"

namespace tvx::preview {

bool offset_source::refill() {
    if (at_end_) return false;
    const std::uint64_t left = end_ - next_read_;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left));
    read_result read = wanted == 0 ? read_result{} : read_stretch(fd_, next_read_, buffer_.first(wanted));
    if (read.size == 0) {
        // A failed read is not the end of the file: the pass sees the error.
        error_ = read.error;
        at_end_ = true;
        return false;
    }
    position_ = 0;
    window_end_ = read.size;
    next_read_ += read.size;
    if (progress_ != nullptr) progress_->read(fd_, read.size);
    return true;
}

}  // namespace tvx::preview
