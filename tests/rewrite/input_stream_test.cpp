// The input stream over a real file with small buffers: every byte value,
// push-back at the edges of a refill, bulk access, a failed read, and the
// digest of the bytes read.
#include "rewrite/input_stream.hpp"

#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::rewrite {
namespace {

using platform::unique_fd;

using namespace std::string_literals;

// One stream is reopened over new bytes and buffer sizes within a test. The stream is declared
// last, so it is destroyed before its buffer and the directory.
class FdSource : public ::testing::Test {
protected:
    // Opens a source over `bytes`, read through a buffer of `size` bytes.
    void open_over(const std::string& bytes, std::size_t size, off_t start = 0) {
        // A stream still open from an earlier call is closed before its buffer is resized below.
        if (source_.fd() >= 0) {
            ASSERT_EQ(source_.close(), 0);
        }
        dir_.write_file("in", bytes);
        int fd = ::open((dir_ / "in").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // lseek returns the resulting offset, so this also proves the position took effect before
        // the stream gets the descriptor.
        ASSERT_EQ(lseek(fd, start, SEEK_SET), start);
        buffer_.assign(size, 0);
        source_.open(unique_fd(fd), buffer_, nullptr);
    }

    // A failed read ends this loop just as the end of the file does; only error() tells them
    // apart.
    std::string read_to_end() {
        std::string bytes;
        for (int c; (c = source_.get()) != input_stream::end_of_input;) {
            // A byte such as 0xFF must come back as 255, not as the -1 a signed char would give.
            EXPECT_GE(c, 0);
            EXPECT_LE(c, 255);
            bytes += static_cast<char>(c);
        }
        return bytes;
    }

    static std::string as_text(std::span<const unsigned char> bytes) {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

    test::temp_dir dir_;
    std::vector<unsigned char> buffer_;
    input_stream source_;
};

TEST_F(FdSource, EveryByteValueComesBack) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    // Over 512 bytes: a refill for each byte, fills that end on a short one (73 of 7, then 1), two
    // exact fills, and a buffer larger than the file.
    for (std::size_t size : {1u, 7u, 256u, 1000u}) {
        SCOPED_TRACE(size);
        open_over(all + all, size);
        EXPECT_TRUE(read_to_end() == all + all);
        EXPECT_EQ(source_.get(), input_stream::end_of_input);
        EXPECT_EQ(source_.error(), 0);
        EXPECT_EQ(source_.close(), 0);
    }
}

TEST_F(FdSource, PushBackAtEveryPositionOfTheBuffer) {
    const std::string bytes = "abcdefg";
    for (std::size_t size = 1; size <= 4; ++size) {
        for (std::size_t before = 1; before <= bytes.size(); ++before) {
            SCOPED_TRACE("buffer " + std::to_string(size) + ", push back after " + std::to_string(before));
            open_over(bytes, size);
            std::string got;
            for (std::size_t i = 0; i < before; ++i) got += static_cast<char>(source_.get());
            // With a buffer of 3 and four bytes taken, 'd' is the first byte of the second fill,
            // so the push-back falls right after a refill.
            source_.unget();
            got += read_to_end();
            // The pushed-back byte appears twice: after three, "abc" and then "cdefg".
            EXPECT_EQ(got, bytes.substr(0, before) + bytes.substr(before - 1));
        }
    }
}

TEST_F(FdSource, AvailableAndConsumeAcrossRefills) {
    open_over("abcdefgh", 3);
    EXPECT_EQ(as_text(source_.available()), "abc");
    source_.consume(2);
    // Bytes left over are handed out before a refill, so the span is shorter than the buffer here.
    EXPECT_EQ(as_text(source_.available()), "c");
    source_.consume(1);
    EXPECT_EQ(as_text(source_.available()), "def");
    EXPECT_EQ(source_.get(), 'd');
    source_.unget();
    EXPECT_EQ(as_text(source_.available()), "def");
    source_.consume(3);
    // The buffer is used up, so get() itself refills, with only "gh" left in the file.
    EXPECT_EQ(source_.get(), 'g');
    EXPECT_EQ(as_text(source_.available()), "h");
    source_.consume(1);
    EXPECT_TRUE(source_.available().empty());
    EXPECT_EQ(source_.get(), input_stream::end_of_input);
    EXPECT_TRUE(source_.available().empty());
    EXPECT_EQ(source_.error(), 0);
}

TEST_F(FdSource, ReadsFromTheCurrentPosition) {
    open_over("0123456789", 4, 3);
    EXPECT_EQ(read_to_end(), "3456789");
}

TEST_F(FdSource, EmptyFile) {
    open_over("", 4);
    EXPECT_TRUE(source_.available().empty());
    EXPECT_EQ(source_.get(), input_stream::end_of_input);
    EXPECT_EQ(source_.error(), 0);
}

// A read that fails is not the end of the file: the error stays.
TEST_F(FdSource, FailedReadKeepsItsError) {
    // Linux opens a directory for reading but fails the read with EISDIR, which gives a real read
    // error.
    int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    buffer_.assign(8, 0);
    source_.open(unique_fd(fd), buffer_, nullptr);
    EXPECT_EQ(source_.get(), input_stream::end_of_input);
    EXPECT_EQ(source_.error(), EISDIR);
    EXPECT_TRUE(source_.available().empty());
    EXPECT_EQ(source_.get(), input_stream::end_of_input);
    EXPECT_EQ(source_.error(), EISDIR);
}

TEST_F(FdSource, CloseReleasesTheDescriptor) {
    open_over("abc", 2);
    int fd = source_.fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(source_.close(), 0);
    EXPECT_EQ(source_.fd(), -1);
    // F_GETFD fails on a number that is no longer open, so the descriptor itself is gone and not
    // just forgotten by the stream.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(source_.get(), input_stream::end_of_input);
}

// Kept only where asked, over every byte read however the engine takes
// them, across refills.
TEST_F(FdSource, DigestOfTheBytesRead) {
    std::string bytes;
    // The cast wraps modulo 256, and as 7 is odd, every byte value occurs.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
    content_digest expected;
    expected.add({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    for (std::size_t size : {1u, 31u, 64u, 4096u}) {
        SCOPED_TRACE(size);
        open_over(bytes, size);
        EXPECT_EQ(source_.digest(), std::nullopt);
        // Asked for after the open and before the first read, so that no byte is missed.
        source_.keep_digest();
        std::string got;
        // Each round takes up to five bytes in bulk and one by get(), so both ways of reading feed
        // one digest.
        while (!source_.available().empty()) {
            std::span<const unsigned char> some = source_.available();
            got += as_text(some.first(std::min<std::size_t>(some.size(), 5)));
            source_.consume(std::min<std::size_t>(some.size(), 5));
            int c = source_.get();
            // The bulk step may take the last bytes: with the 4096-byte buffer, 166 rounds of 6
            // leave 4, and get() then meets the end.
            if (c == input_stream::end_of_input) break;
            got += static_cast<char>(c);
        }
        EXPECT_TRUE(got == bytes);
        EXPECT_EQ(source_.digest(), expected.value());
        // A stream opened again starts without one.
        open_over(bytes, size);
        EXPECT_EQ(source_.digest(), std::nullopt);
    }
}

}  // namespace
}  // namespace tvx::rewrite
