// Whole-second time stamps: which files may hide a write, and the second
// read of the commit over real files, which must see every change of
// their bytes, and of what the name stands for.
#include "rewrite/racy_stamps.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rewrite/content_digest.hpp"
#include "support/temp_dir.hpp"

namespace tvx::rewrite {
namespace {

// Two table-driven checks of how stale reads are caught. The first gives stamps_may_hide_a_write
// hand-made versions around a fixed current second, with no file involved. The others write real
// files in a temporary directory and call check_bytes_as_read with the directory's descriptor, a
// name, a version and the digest of the bytes first read. It must return 0 for an untouched file
// and ESTALE after a change to the bytes, the stamps or the entry itself.
TEST(RacyStamps, WhichFilesMayHideAWrite) {
    constexpr std::int64_t now = 1'700'000'000;
    struct stamps_case {
        const char* name;
        long long modified_ns, changed_s, changed_ns;
        bool may_hide;
    } cases[] = {
        {"changed_this_second", 0, now, 0, true},
        {"changed_two_seconds_before", 0, now - 2, 0, true},
        {"changed_three_seconds_before", 0, now - 3, 0, false},
        {"changed_in_the_filesystems_future", 0, now + 5, 0, true},
        // Any sub-second part: a later write shows in the nanoseconds.
        {"nanoseconds_of_the_change", 0, now, 1, false},
        {"nanoseconds_of_the_modification", 999'999'999, now, 0, false},
    };
    for (const stamps_case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::file_version v;
        // The modification second is now in each row, even the one changed at now - 3 that expects
        // false, so the age that counts is that of the change stamp.
        v.modified_s = now;
        v.modified_ns = c.modified_ns;
        v.changed_s = c.changed_s;
        v.changed_ns = c.changed_ns;
        EXPECT_EQ(stamps_may_hide_a_write(v, now), c.may_hide);
    }
}

// Members are public because the change table's lambdas capture nothing and reach dir_ and
// version_of through a plain fixture reference.
class RacyStampsReadAgain : public ::testing::Test {
public:
    RacyStampsReadAgain() : dir_fd_(::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~RacyStampsReadAgain() override { ::close(dir_fd_); }

    platform::file_version version_of(const std::string& name) {
        platform::open_result opened = platform::open_for_reading(dir_fd_, name);
        EXPECT_EQ(opened.error, 0) << name;
        return opened.version;
    }

    static std::uint64_t digest_of(const std::string& bytes) {
        content_digest d;
        d.add({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        return d.value();
    }

    // Must stay declared before dir_fd_, whose initializer opens this directory's path.
    test::temp_dir dir_;
    int dir_fd_;
};

TEST_F(RacyStampsReadAgain, TheBytesAsRead) {
    // Larger than the buffer of the second read.
    const std::string bytes = std::string(200'000, 'x') + "needle";
    dir_.write_file("f.txt", bytes);
    // The needle ends the 200,006 bytes, so the digest matches only if the second read reaches the
    // last buffer.
    EXPECT_EQ(check_bytes_as_read(dir_fd_, "f.txt", version_of("f.txt"), digest_of(bytes)), 0);
    dir_.write_file("empty.txt", "");
    EXPECT_EQ(check_bytes_as_read(dir_fd_, "empty.txt", version_of("empty.txt"), digest_of("")), 0);
}

TEST_F(RacyStampsReadAgain, RefusesWhatChanged) {
    const std::string read = "a needle and more";
    struct change_case {
        const char* name;
        // Makes the change, and returns the version that the stamps show
        // afterwards (as whole seconds would show the one of the open).
        platform::file_version (*make)(RacyStampsReadAgain& t);
    };
    const change_case cases[] = {
        {"same_size_other_bytes",
         [](RacyStampsReadAgain& t) {
             // Also 17 bytes, and the version is taken after the write, so only the digest can
             // tell.
             t.dir_.write_file("f.txt", "their own 17bytes");
             return t.version_of("f.txt");
         }},
        {"one_byte_changed_in_place",
         [](RacyStampsReadAgain& t) {
             int fd = ::open((t.dir_ / "f.txt").c_str(), O_WRONLY | O_CLOEXEC);
             // Offset 2 is the n of needle; size and file stay the same.
             EXPECT_EQ(::pwrite(fd, "N", 1, 2), 1);
             ::close(fd);
             return t.version_of("f.txt");
         }},
        {"stamps_differ",
         [](RacyStampsReadAgain& t) {
             platform::file_version v = t.version_of("f.txt");
             // The bytes still match their digest here; one second's difference in the stamp must
             // be enough.
             ++v.changed_s;
             return v;
         }},
        {"another_file_under_the_name",
         [](RacyStampsReadAgain& t) {
             platform::file_version v = t.version_of("f.txt");
             // Same bytes, but a distinct file, since the old one still exists when this is
             // created; v describes the old one.
             t.dir_.write_file("new", "a needle and more");
             EXPECT_EQ(::rename((t.dir_ / "new").c_str(), (t.dir_ / "f.txt").c_str()), 0);
             return v;
         }},
        {"a_link_in_its_place",
         [](RacyStampsReadAgain& t) {
             platform::file_version v = t.version_of("f.txt");
             EXPECT_EQ(::rename((t.dir_ / "f.txt").c_str(), (t.dir_ / "kept").c_str()), 0);
             // Following the link would reach the original file and its matching bytes, yet the
             // name no longer stands for a regular file.
             EXPECT_EQ(::symlink("kept", (t.dir_ / "f.txt").c_str()), 0);
             return v;
         }},
        {"gone",
         [](RacyStampsReadAgain& t) {
             // Taken before the unlink, as version_of has to open the file.
             platform::file_version v = t.version_of("f.txt");
             EXPECT_EQ(::unlink((t.dir_ / "f.txt").c_str()), 0);
             return v;
         }},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases leave entries such as kept and a link named f.txt; unlink removes the link
        // itself, so each case starts with a new regular file.
        for (const std::string& entry : dir_.entries()) ::unlink((dir_ / entry).c_str());
        dir_.write_file("f.txt", read);
        platform::file_version shown = c.make(*this);
        EXPECT_EQ(std::strerror(check_bytes_as_read(dir_fd_, "f.txt", shown, digest_of(read))), std::strerror(ESTALE));
    }
}

}  // namespace
}  // namespace tvx::rewrite
