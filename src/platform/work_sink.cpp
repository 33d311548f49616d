#include "platform/work_sink.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_ops.hpp"
#include "platform/interrupted.hpp"
#include "platform/room.hpp"
#include "platform/signals.hpp"
#include "platform/write_all.hpp"

namespace tvx::platform {
namespace {

// A large work file is synced before its commit. The disk writes for it
// are started every few MiB, so that most of them are done by the time of
// the sync; the sync still waits for every byte and reports every failure.
constexpr std::uint64_t writeback_step = 4u << 20;
constexpr std::uint64_t page = 4096;
constexpr std::uint64_t copy_piece = 64u << 20;

void start_disk_writes(int fd, std::uint64_t from, std::uint64_t to) {
    // Whole pages only: a page still being filled would be written twice.
    to -= to % page;
    if (to <= from) return;
    // Only starts the writes: a failure shows at the sync.
    (void)sync_file_range(fd, static_cast<off64_t>(from), static_cast<off64_t>(to - from),
                          SYNC_FILE_RANGE_WRITE);
}

}  // namespace

work_sink::~work_sink() {
    if (fd_.is_open()) (void)close(pending::drop);
}

void work_sink::open(std::span<unsigned char> buffer, int source_fd) {
    fd_ = unique_fd();
    buffer_ = buffer;
    used_ = 0;
    source_fd_ = source_fd;
    copying_input_ = true;
    prefix_length_ = 0;
    file_size_ = 0;
    writeback_from_ = 0;
    register_open();
}

int work_sink::write_buffer() {
    check_break();
    int error = write_all(fd_.get(), buffer_.data(), used_, on_full_disk::make_room_once);
    std::size_t written = used_;
    // A failed write has been reported and its work file is about to be
    // deleted: the pending bytes go, so that closing cannot fail again.
    used_ = 0;
    if (error != 0) return error;
    file_size_ += written;
    if (file_size_ - writeback_from_ >= writeback_step) {
        start_disk_writes(fd_.get(), writeback_from_, file_size_);
        writeback_from_ = file_size_ - file_size_ % page;
    }
    return 0;
}

int work_sink::copy_prefix() {
    copying_input_ = false;
    file_size_ = prefix_length_;
    check_break();
    loff_t from = 0;
    std::uint64_t left = prefix_length_;
    bool room_made = false;
    while (left > 0) {
        // In pieces, each followed by a look for a break: one call could
        // otherwise copy gigabytes.
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, copy_piece));
        ssize_t n = retry_interrupted(
            [&] { return copy_file_range(source_fd_, &from, fd_.get(), nullptr, piece, 0); });
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            check_break();
            continue;
        }
        // Kernels and filesystems that refuse the call itself get the same
        // bytes by reading and writing.
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                      errno == EOPNOTSUPP || errno == EBADF)) {
            return copy_prefix_by_reading(static_cast<std::uint64_t>(from));
        }
        if (n < 0 && is_full_disk(errno) && !room_made) {
            int error = errno;
            room_made = true;
            if (make_room()) continue;
            errno = error;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}

int work_sink::copy_prefix_by_reading(std::uint64_t from) {
    // The buffer is empty here: nothing has been written since the start.
    std::uint64_t end = prefix_length_;
    while (from < end) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end - from));
        ssize_t n = retry_interrupted(
            [&] { return ::pread(source_fd_, buffer_.data(), want, static_cast<off_t>(from)); });
        if (n <= 0) return n < 0 ? errno : EIO;
        if (int error = write_all(fd_.get(), buffer_.data(), static_cast<std::size_t>(n), on_full_disk::make_room_once)) {
            return error;
        }
        from += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int work_sink::write_out() { return copying_input_ ? 0 : write_buffer(); }

int work_sink::sync() { return sync_file(fd_.get()); }

void work_sink::start_writeback() {
    // The last page, too: nothing more will be written to it.
    start_disk_writes(fd_.get(), writeback_from_, file_size_ + page - 1);
    writeback_from_ = file_size_;
}

unique_fd work_sink::release() {
    register_closed();
    used_ = 0;
    return std::move(fd_);
}

int work_sink::close(pending what) {
    register_closed();
    int error = 0;
    if (what == pending::write && !copying_input_ && used_ > 0) error = write_buffer();
    used_ = 0;
    int close_error = fd_.close();
    return error != 0 ? error : close_error;
}

}  // namespace tvx::platform
