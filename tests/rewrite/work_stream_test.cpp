// The work stream over real files with small buffers: nothing reaches the
// work file before the change starts, then the unchanged prefix is copied
// exactly and the rest is written through the buffer; a failed write drops
// what is pending.
#include "rewrite/work_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::rewrite {
namespace {

using platform::unique_fd;

// By put(), by write(), or written into the free space and committed (a
// byte by put() where there is none: a full buffer, or the output still
// the input).
enum class feed_by { put, write, commit };
constexpr feed_by every_way[] = {feed_by::put, feed_by::write, feed_by::commit};

const char* name_of(feed_by how) {
    return how == feed_by::put ? "put" : how == feed_by::write ? "write" : "commit";
}

// Bytes that tell every position apart over long runs.
std::string patterned(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class WorkStream : public ::testing::Test {
protected:
    // The input file lies in `input_dir` (the fixture's directory when
    // empty); the work file, empty, in the fixture's directory.
    void open_sink(const std::string& input, std::size_t buffer_size, const std::string& input_dir = {}) {
        std::string in_path = (input_dir.empty() ? dir_.path() : input_dir) + "/in";
        test::temp_dir::write_file_at(in_path, input);
        in_fd_ = unique_fd(::open(in_path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(in_fd_.is_open());
        int work_fd = ::open(work_path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(work_fd, 0);
        open_over(unique_fd(work_fd), buffer_size);
    }

    void open_over(unique_fd work_fd, std::size_t buffer_size) {
        buffer_.assign(buffer_size, 0);
        sink_.open(buffer_, in_fd_.get(), nullptr);
        sink_.attach(std::move(work_fd));
    }

    // Hands `bytes` to the sink; returns the first error.
    int feed(const std::string& bytes, feed_by how) {
        if (how == feed_by::write) {
            return sink_.write({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        }
        if (how == feed_by::commit) {
            for (std::size_t i = 0; i < bytes.size();) {
                std::span<unsigned char> free = sink_.free_space();
                if (free.empty()) {
                    if (int error = sink_.put(static_cast<unsigned char>(bytes[i++]))) return error;
                    continue;
                }
                EXPECT_LE(free.size(), sink_.room());
                std::size_t count = std::min(free.size(), bytes.size() - i);
                std::memcpy(free.data(), bytes.data() + i, count);
                sink_.commit(count);
                i += count;
            }
            return 0;
        }
        for (char c : bytes) {
            if (int error = sink_.put(static_cast<unsigned char>(c))) return error;
        }
        return 0;
    }

    std::string work_path() const { return dir_ / "work"; }
    std::string work() const { return test::temp_dir::read_file_at(work_path()); }
    off_t work_size() const {
        struct stat st;
        return stat(work_path().c_str(), &st) == 0 ? st.st_size : -1;
    }

    test::temp_dir dir_;
    unique_fd in_fd_;
    std::vector<unsigned char> buffer_;
    work_stream sink_;
};

struct prefix_case {
    std::string name, input;
    std::size_t prefix;
    std::string after;
    std::size_t buffer;
};

const prefix_case prefix_cases[] = {
    {"no_prefix", "0123456789ABCDEF", 0, "xyz", 4},
    {"one_byte", "0123456789ABCDEF", 1, "xyz", 4},
    {"prefix_fills_buffer", "0123456789ABCDEF", 4, "xyz", 4},
    {"prefix_longer_than_buffer", "0123456789ABCDEF", 10, "xyz", 4},
    {"whole_input", "0123456789ABCDEF", 16, "", 4},
    {"buffer_of_one", "0123456789ABCDEF", 7, "xyz", 1},
    {"after_longer_than_buffer", "0123456789ABCDEF", 3, "abcdefghijk", 4},
    {"long", patterned(100'000), 99'001, "tail", 4'096},
};

TEST_F(WorkStream, PrefixReachesTheWorkFileOnlyWhenTheChangeStarts) {
    for (const auto& c : prefix_cases) {
        for (feed_by how : every_way) {
            SCOPED_TRACE(c.name + " / " + name_of(how));
            ASSERT_NO_FATAL_FAILURE(open_sink(c.input, c.buffer));
            EXPECT_EQ(feed(c.input.substr(0, c.prefix), how), 0);
            EXPECT_EQ(work_size(), 0);
            EXPECT_EQ(sink_.start_changes(), 0);
            EXPECT_EQ(work_size(), static_cast<off_t>(c.prefix));
            // Told again, it copies nothing more.
            EXPECT_EQ(sink_.start_changes(), 0);
            EXPECT_EQ(work_size(), static_cast<off_t>(c.prefix));
            EXPECT_EQ(feed(c.after, how), 0);
            EXPECT_EQ(sink_.close(pending::write), 0);
            EXPECT_TRUE(work() == c.input.substr(0, c.prefix) + c.after);
            ASSERT_EQ(unlink(work_path().c_str()), 0);
        }
    }
}

// The prefix copy across filesystems, where the kernel refuses to copy
// between the files itself and the bytes are read and written instead.
TEST_F(WorkStream, PrefixCopiedAcrossFilesystems) {
    struct stat here, shm;
    if (stat("/dev/shm", &shm) != 0 || stat(dir_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second filesystem at /dev/shm";
    }
    test::temp_dir other("/dev/shm");
    for (const auto& c : prefix_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open_sink(c.input, c.buffer, other.path()));
        EXPECT_EQ(feed(c.input.substr(0, c.prefix), feed_by::write), 0);
        EXPECT_EQ(work_size(), 0);
        EXPECT_EQ(sink_.start_changes(), 0);
        EXPECT_EQ(feed(c.after, feed_by::put), 0);
        EXPECT_EQ(sink_.close(pending::write), 0);
        EXPECT_TRUE(work() == c.input.substr(0, c.prefix) + c.after);
        ASSERT_EQ(unlink(work_path().c_str()), 0);
    }
}

TEST_F(WorkStream, WithoutAChangeTheWorkFileStaysEmpty) {
    for (feed_by how : every_way) {
        SCOPED_TRACE(name_of(how));
        ASSERT_NO_FATAL_FAILURE(open_sink(patterned(50), 4));
        EXPECT_EQ(feed(patterned(50), how), 0);
        EXPECT_EQ(sink_.write_out(), 0);
        EXPECT_EQ(sink_.sync(), 0);
        EXPECT_EQ(work_size(), 0);
        EXPECT_EQ(sink_.close(pending::write), 0);
        EXPECT_EQ(work(), "");
        ASSERT_EQ(unlink(work_path().c_str()), 0);
    }
}

// Bytes wait in the buffer until a byte arrives for a full buffer, by put(),
// write() and commit alike; writing out or closing with pending::write
// takes the rest, closing with pending::drop leaves it.
TEST_F(WorkStream, PendingBytes) {
    struct pending_case {
        std::string after;
        std::string on_disk;  // after the prefix, before writing out
    };
    const pending_case cases[] = {
        {"", ""}, {"abc", ""}, {"abcd", ""}, {"abcde", "abcd"}, {"abcdefgh", "abcd"}, {"abcdefghi", "abcdefgh"},
    };
    const std::string input = "pre-and-more";
    for (const auto& c : cases) {
        for (feed_by how : every_way) {
            for (pending close_with : {pending::drop, pending::write}) {
                SCOPED_TRACE(c.after + " / " + name_of(how) + (close_with == pending::drop ? " / drop" : " / write"));
                ASSERT_NO_FATAL_FAILURE(open_sink(input, 4));
                EXPECT_EQ(feed("pre", how), 0);
                EXPECT_EQ(sink_.start_changes(), 0);
                EXPECT_EQ(feed(c.after, how), 0);
                EXPECT_EQ(work(), "pre" + c.on_disk);
                EXPECT_EQ(sink_.close(close_with), 0);
                EXPECT_EQ(work(), "pre" + (close_with == pending::drop ? c.on_disk : c.after));
                ASSERT_EQ(unlink(work_path().c_str()), 0);
            }
        }
    }
}

TEST_F(WorkStream, WriteOutAndSyncWriteEverything) {
    ASSERT_NO_FATAL_FAILURE(open_sink("abcdef", 4));
    EXPECT_EQ(feed("ab", feed_by::put), 0);
    EXPECT_EQ(sink_.start_changes(), 0);
    EXPECT_EQ(feed("XYZ", feed_by::write), 0);
    EXPECT_EQ(sink_.write_out(), 0);
    EXPECT_EQ(sink_.sync(), 0);
    EXPECT_EQ(work(), "abXYZ");
    EXPECT_EQ(feed("!", feed_by::put), 0);
    EXPECT_EQ(sink_.close(pending::drop), 0);
    EXPECT_EQ(work(), "abXYZ");
}

// A full device: the write fails at the byte that makes the buffer go out,
// by put(), write() and commit alike, and the pending bytes are dropped so
// that the close does not fail again.
TEST_F(WorkStream, FailedWriteOnAFullDevice) {
    struct full_case {
        std::string name;
        std::size_t prefix;
        std::string after;
        int start_error, feed_error, write_out_error;  // write_out_error -1: not written out
    };
    const full_case cases[] = {
        {"fits_the_buffer", 0, "abcd", 0, 0, ENOSPC},
        {"fifth_byte", 0, "abcde", 0, ENOSPC, 0},
        {"long_run", 0, "abcdefghij", 0, ENOSPC, 0},
        {"nothing_pending", 0, "", 0, 0, -1},
        {"prefix_copy", 5, "", ENOSPC, 0, 0},
    };
    for (const auto& c : cases) {
        for (feed_by how : every_way) {
            SCOPED_TRACE(c.name + " / " + name_of(how));
            test::temp_dir::write_file_at(dir_ / "in", "0123456789");
            in_fd_ = unique_fd(::open((dir_ / "in").c_str(), O_RDONLY | O_CLOEXEC));
            int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            if (full < 0) GTEST_SKIP() << "no /dev/full";
            open_over(unique_fd(full), 4);
            EXPECT_EQ(feed(std::string("0123456789").substr(0, c.prefix), how), 0);
            EXPECT_EQ(sink_.start_changes(), c.start_error);
            if (c.start_error == 0) {
                EXPECT_EQ(feed(c.after, how), c.feed_error);
                if (c.feed_error == 0 && c.write_out_error >= 0) {
                    EXPECT_EQ(sink_.write_out(), c.write_out_error);
                }
            }
            EXPECT_EQ(sink_.close(pending::write), 0);
        }
    }
}

}  // namespace
}  // namespace tvx::rewrite
