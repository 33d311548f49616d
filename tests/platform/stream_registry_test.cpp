// Closing every stream the program opened at once, as the stops do.
#include "platform/stream_registry.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fd_source.hpp"
#include "platform/work_sink.hpp"
#include "support/temp_dir.hpp"

namespace tvx::platform {
namespace {

class CloseAllStreams : public ::testing::Test {
protected:
    // The file in process and a work file that has started its change and
    // holds `pending` bytes in its buffer; the work file is /dev/full when
    // `full`.
    void open_both(const std::string& pending_bytes, bool full) {
        dir_.write_file("in", "abc");
        in_buffer_.assign(4, 0);
        out_buffer_.assign(4, 0);
        source_.open(unique_fd(::open((dir_ / "in").c_str(), O_RDONLY | O_CLOEXEC)), in_buffer_);
        int work = full ? ::open("/dev/full", O_WRONLY | O_CLOEXEC)
                        : ::open((dir_ / "work").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(work, 0);
        sink_.open(out_buffer_, source_.fd());
        sink_.attach(unique_fd(work));
        ASSERT_EQ(sink_.start_changes(), 0);
        for (char c : pending_bytes) ASSERT_EQ(sink_.put(static_cast<unsigned char>(c)), 0);
    }

    test::temp_dir dir_;
    std::vector<unsigned char> in_buffer_, out_buffer_;
    fd_source source_;
    work_sink sink_;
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
        // Closed streams are no longer in the registry.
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
}  // namespace tvx::platform
