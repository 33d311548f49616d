// The output stream of the work file: buffered writes over a file
// descriptor through the program's output buffer.
//
// Until the output first differs from the input it is the input itself, so
// nothing is written: the sink only counts, and has no file yet. The work
// file is attached at the first occurrence; when the engine then reports
// the first change, the unchanged prefix is copied from the input file and
// the stream writes as usual from then on. A file without an occurrence
// thus costs no write, no free space and no entry in its directory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/unique_fd.hpp"
#include "platform/worker_pool.hpp"
#include "rewrite/background_writes.hpp"
#include "rewrite/full_disk.hpp"

namespace tvx::rewrite {

// What closing does with output that has not reached its file yet.
enum class pending { write, drop };

class work_stream {
public:
    work_stream() = default;
    work_stream(work_stream&&) noexcept = default;
    work_stream& operator=(work_stream&&) noexcept = default;

    // Starts the output of one file through `buffer`; it copies
    // `source_fd` from its start until `start_changes`. A write that meets
    // a full disk first lets `space` free what the program holds
    // (full_disk.hpp). With `writeback`, the disk writes are started on its
    // threads.
    void open(std::span<unsigned char> buffer, int source_fd, space_holder* space,
              platform::worker_pool* writeback = nullptr);

    // Takes `fd`, the empty work file, before the first change.
    void attach(platform::unique_fd fd) { fd_ = std::move(fd); }

    // Appends one byte. Returns 0 or errno (EINTR: a break request is to be
    // acted on first; each write of the buffer is a point where the
    // program looks for one). The buffer is written out when a byte
    // arrives for a full buffer, so a bulk write and byte writes reach the
    // file at the same boundaries and fail at the same byte.
    [[nodiscard]] int put(unsigned char c) {
        if (copying_input_) {
            ++prefix_length_;
            return 0;
        }
        if (used_ == buffer_.size()) {
            if (int error = write_buffer()) return error;
        }
        buffer_[used_++] = c;
        return 0;
    }

    // Appends a run of bytes. Returns 0 or errno.
    [[nodiscard]] int write(std::span<const unsigned char> bytes) {
        if (copying_input_) {
            prefix_length_ += bytes.size();
            return 0;
        }
        while (!bytes.empty()) {
            if (used_ == buffer_.size()) {
                if (int error = write_buffer()) return error;
            }
            std::size_t taken = std::min(buffer_.size() - used_, bytes.size());
            std::memcpy(buffer_.data() + used_, bytes.data(), taken);
            used_ += taken;
            bytes = bytes.subspan(taken);
        }
        return 0;
    }

    // How many more bytes are sure to be taken without a write to the
    // file, so without a failure: all of them while the output is still
    // the input, else the free part of the buffer.
    std::size_t room() const noexcept {
        return copying_input_ ? SIZE_MAX : buffer_.size() - used_;
    }

    // The free part of the buffer, where the next bytes go; none while the
    // output is still the input, as nothing is written then.
    std::span<unsigned char> free_space() noexcept {
        return copying_input_ ? std::span<unsigned char>{} : buffer_.subspan(used_);
    }

    // The first `count` bytes of free_space() are written, count <= room():
    // what write() does with a buffer that has room for them.
    void commit(std::size_t count) noexcept { used_ += count; }

    // The output differs from the input from here on: copies the unchanged
    // prefix into the work file. Returns 0 or errno.
    [[nodiscard]] int start_changes() {
        return copying_input_ ? copy_prefix() : 0;
    }

    // Writes out the pending bytes. Returns 0 or errno.
    [[nodiscard]] int write_out();

    // Makes the work file's data and attributes durable. Returns 0 or
    // errno.
    [[nodiscard]] int sync();

    // Starts the disk writes of everything written out and not yet on its
    // way, without waiting for them: a later sync then has little left to
    // wait for.
    void start_writeback();


    // The bytes in the work file so far.
    std::uint64_t size() const noexcept { return file_size_; }

    int fd() const noexcept { return fd_.get(); }
    bool is_open() const noexcept { return fd_.is_open(); }

    // Closes the work file; `what` says whether the pending bytes are
    // written first. Returns 0 or the errno of the first failure.
    [[nodiscard]] int close(pending what);

    // Lets go of the buffer, which serves the next file: every byte is
    // written out, and the work file stays open.
    void stop_using_buffer() noexcept;

private:
    int write_buffer();
    int copy_prefix();
    int copy_prefix_in_kernel(std::uint64_t& from, bool& by_reading);
    int copy_prefix_by_reading(std::uint64_t& from);
    void start_disk_writes(std::uint64_t from, std::uint64_t to);

    platform::unique_fd fd_;
    // After fd_: the starts under way end before the descriptor closes.
    background_writes writes_;
    platform::worker_pool* writeback_ = nullptr;
    std::span<unsigned char> buffer_;
    space_holder* space_ = nullptr;
    std::size_t used_ = 0;
    int source_fd_ = -1;
    bool copying_input_ = false;
    std::uint64_t prefix_length_ = 0;
    std::uint64_t file_size_ = 0;      // bytes in the work file so far
    std::uint64_t writeback_from_ = 0;  // where the disk writes were last started
};

}  // namespace tvx::rewrite
