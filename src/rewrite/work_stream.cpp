#include "rewrite/work_stream.hpp"

#include <cerrno>

#include "platform/file_io.hpp"
#include "platform/file_ops.hpp"
#include "platform/signals.hpp"
#include "platform/write_all.hpp"

namespace tvx::rewrite {
namespace {

// A large work file is synced before its commit. The disk writes for it
// are started every few MiB, so that most of them are done by the time of
// the sync; the sync still waits for every byte and reports every failure.
constexpr std::uint64_t writeback_step = 4u << 20;
constexpr std::uint64_t page = 4096;
constexpr std::uint64_t copy_piece = 64u << 20;

}  // namespace

void work_stream::start_disk_writes(std::uint64_t from, std::uint64_t to) {
    // Whole pages only: a page still being filled would be written twice.
    to -= to % page;
    if (to <= from) return;
    if (writeback_ != nullptr) {
        writes_.start(*writeback_, fd_.get(), from, to);
    } else {
        platform::start_disk_writes(fd_.get(), from, to);
    }
}

void work_stream::open(std::span<unsigned char> buffer, int source_fd, space_holder* space,
                       platform::worker_pool* writeback) {
    writes_.wait();
    fd_ = platform::unique_fd();
    writeback_ = writeback;
    buffer_ = buffer;
    space_ = space;
    used_ = 0;
    source_fd_ = source_fd;
    copying_input_ = true;
    prefix_length_ = 0;
    file_size_ = 0;
    writeback_from_ = 0;
}

int work_stream::write_buffer() {
    if (platform::break_can_be_acted_on()) return EINTR;
    std::size_t done = 0;
    int error = once_more_on_full_disk(space_, [&] { return platform::write_all(fd_.get(), buffer_.data(), used_, done); });
    std::size_t written = used_;
    // A failed write has been reported and its work file is about to be
    // deleted: the pending bytes go, so that closing cannot fail again.
    used_ = 0;
    if (error != 0) return error;
    file_size_ += written;
    if (file_size_ - writeback_from_ >= writeback_step) {
        start_disk_writes(writeback_from_, file_size_);
        writeback_from_ = file_size_ - file_size_ % page;
    }
    return 0;
}

int work_stream::copy_prefix() {
    copying_input_ = false;
    file_size_ = prefix_length_;
    // Tried again once space was freed, the copy goes on where it stopped.
    std::uint64_t from = 0;
    bool by_reading = false;
    int error = once_more_on_full_disk(space_, [&] { return copy_prefix_in_kernel(from, by_reading); });
    if (error == 0 && by_reading) error = once_more_on_full_disk(space_, [&] { return copy_prefix_by_reading(from); });
    return error;
}

int work_stream::copy_prefix_in_kernel(std::uint64_t& from, bool& by_reading) {
    if (platform::break_can_be_acted_on()) return EINTR;
    while (from < prefix_length_) {
        // In pieces, each followed by a look for a break: one call could
        // otherwise copy gigabytes.
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(prefix_length_ - from, copy_piece));
        platform::transferred t = platform::copy_range(source_fd_, from, fd_.get(), piece);
        if (t.bytes > 0) {
            if (platform::break_can_be_acted_on()) return EINTR;
            continue;
        }
        // Kernels and filesystems that refuse the call itself get the same
        // bytes by reading and writing.
        if (t.error != 0 && platform::is_copy_refused(t.error)) {
            by_reading = true;
            return 0;
        }
        return t.error != 0 ? t.error : EIO;
    }
    return 0;
}

int work_stream::copy_prefix_by_reading(std::uint64_t& from) {
    // The buffer is empty here: nothing has been written since the start.
    // Of a piece that could not be written in full, what did not go is
    // read again when the copy is tried again.
    while (from < prefix_length_) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), prefix_length_ - from));
        platform::transferred t = platform::read_at(source_fd_, buffer_.data(), want, from);
        if (t.bytes == 0) return t.error != 0 ? t.error : EIO;
        std::size_t done = 0;
        int error = platform::write_all(fd_.get(), buffer_.data(), t.bytes, done);
        from += done;
        if (error != 0) return error;
    }
    return 0;
}

int work_stream::write_out() { return copying_input_ ? 0 : write_buffer(); }

int work_stream::sync() { return platform::sync_file(fd_.get()); }

void work_stream::start_writeback() {
    // The last page, too: nothing more will be written to it.
    start_disk_writes(writeback_from_, file_size_ + page - 1);
    writeback_from_ = file_size_;
}

void work_stream::stop_using_buffer() noexcept {
    buffer_ = {};
    used_ = 0;
}

int work_stream::close(pending what) {
    int error = 0;
    if (what == pending::write && !copying_input_ && used_ > 0) error = write_buffer();
    used_ = 0;
    writes_.wait();
    int close_error = fd_.close();
    return error != 0 ? error : close_error;
}

}  // namespace tvx::rewrite
