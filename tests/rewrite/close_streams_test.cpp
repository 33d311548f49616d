// Closing both streams of the file in process at once, as the stops do:
// the work stream's pending bytes written or dropped, and a failure to
// write them reported while both close all the same.
#include "rewrite/input_stream.hpp"
#include "rewrite/work_stream.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::rewrite {
namespace {

using platform::unique_fd;

class CloseAllStreams : public ::testing::Test {
protected:
    // The file in process and a work file that has started its change and
    // holds `pending` bytes in its buffer; the work file is /dev/full when
    // `full`.
    void open_both(const std::string& pending_bytes, bool full) {
        dir_.write_file("in", "abc");
        in_buffer_.assign(4, 0);
        out_buffer_.assign(4, 0);
        source_.open(unique_fd(::open((dir_ / "in").c_str(), O_RDONLY | O_CLOEXEC)), in_buffer_, nullptr);
        int work = full ? ::open("/dev/full", O_WRONLY | O_CLOEXEC)
                        : ::open((dir_ / "work").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(work, 0);
        sink_.open(out_buffer_, source_.fd(), nullptr);
        sink_.attach(unique_fd(work));
        ASSERT_EQ(sink_.start_changes(), 0);
        for (char c : pending_bytes) ASSERT_EQ(sink_.put(static_cast<unsigned char>(c)), 0);
    }

    // The first failure of the two, as the clean-up reports it.
    int close_all_streams(pending what) {
        int input_error = source_.close();
        int work_error = sink_.close(what);
        return input_error != 0 ? input_error : work_error;
    }

    test::temp_dir dir_;
    std::vector<unsigned char> in_buffer_, out_buffer_;
    input_stream source_;
    work_stream sink_;
};

TEST_F(CloseAllStreams, WritesOrDropsThePendingBytes) {
    for (pending what : {pending::write, pending::drop}) {
        SCOPED_TRACE(what == pending::write ? "write" : "drop");
        unlink((dir_ / "work").c_str());
        ASSERT_NO_FATAL_FAILURE(open_both("xyz", false));
        EXPECT_EQ(close_all_streams(what), 0);
        EXPECT_EQ(source_.fd(), -1);
        EXPECT_EQ(sink_.fd(), -1);
        EXPECT_EQ(dir_.read_file("work"), what == pending::write ? "xyz" : "");
        // Closed streams close again without a failure.
        EXPECT_EQ(close_all_streams(pending::write), 0);
    }
}

TEST_F(CloseAllStreams, ReportsAFailedWriteAndClosesEverything) {
    ASSERT_NO_FATAL_FAILURE(open_both("xyz", true));
    EXPECT_EQ(close_all_streams(pending::write), ENOSPC);
    EXPECT_EQ(source_.fd(), -1);
    EXPECT_EQ(sink_.fd(), -1);
}

TEST_F(CloseAllStreams, DroppingCannotFailOnAFullDevice) {
    ASSERT_NO_FATAL_FAILURE(open_both("xyz", true));
    EXPECT_EQ(close_all_streams(pending::drop), 0);
    EXPECT_EQ(sink_.fd(), -1);
}

}  // namespace
}  // namespace tvx::rewrite
