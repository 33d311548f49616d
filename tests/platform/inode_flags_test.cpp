// The inode flags: those that refuse every change, and carrying the others
// to a work file, each at its time.
#include "platform/inode_flags.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::platform {
namespace {

int flags_of(int fd) {
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : -1;
}

// Adds `flags`; false where the filesystem or the caller refuses them.
bool add_flags(int fd, int flags) {
    int now = flags_of(fd);
    if (now < 0) return false;
    now |= flags;
    return ioctl(fd, FS_IOC_SETFLAGS, &now) == 0 && (flags_of(fd) & flags) == flags;
}

class InodeFlags : public ::testing::Test {
protected:
    InodeFlags() : here_(dir_.path()) {}

    int open_new(const char* name) {
        int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        return fd;
    }

    test::temp_dir dir_;
    test::scoped_chdir here_;
};

TEST_F(InodeFlags, ImmutableAndAppendOnlyRefuseAChange) {
    struct flag_case {
        const char* name;
        int flags;
        bool refuses;
    };
    const flag_case cases[] = {
        {"none", 0, false},
        {"no_atime", FS_NOATIME_FL, false},
        {"immutable", FS_IMMUTABLE_FL, true},
        {"append_only", FS_APPEND_FL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = open_new(c.name);
        if (c.flags != 0 && !add_flags(fd, c.flags)) {
            ::close(fd);
            GTEST_SKIP() << "this filesystem or this user cannot set the flag " << c.name;
        }
        EXPECT_EQ(is_immutable_or_append_only(fd), c.refuses);
        // Cleared again, so that the directory can be removed.
        int none = 0;
        (void)ioctl(fd, FS_IOC_SETFLAGS, &none);
        ::close(fd);
    }
    // A descriptor without flags (a pipe) refuses nothing.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_FALSE(is_immutable_or_append_only(pipe_fds[0]));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

// The flags set after the last byte are carried exactly then, and only
// then; a flag the work file got from elsewhere that the file has not
// goes.
TEST_F(InodeFlags, CarriesTheFlagsOfTheirTime) {
    int file = open_new("file");
    if (!add_flags(file, FS_NOATIME_FL | FS_NODUMP_FL)) {
        ::close(file);
        GTEST_SKIP() << "this filesystem takes no A and d flags";
    }
    int early = open_new("early");
    carry_inode_flags(file, early, flag_time::before_first_byte);
    EXPECT_EQ(flags_of(early) & (FS_NOATIME_FL | FS_NODUMP_FL), 0);
    int late = open_new("late");
    carry_inode_flags(file, late, flag_time::after_last_byte);
    EXPECT_EQ(flags_of(late) & (FS_NOATIME_FL | FS_NODUMP_FL), FS_NOATIME_FL | FS_NODUMP_FL);
    int inherited = open_new("inherited");
    ASSERT_TRUE(add_flags(inherited, FS_SYNC_FL | FS_NODUMP_FL));
    carry_inode_flags(file, inherited, flag_time::after_last_byte);
    EXPECT_EQ(flags_of(inherited) & (FS_NOATIME_FL | FS_NODUMP_FL | FS_SYNC_FL), FS_NOATIME_FL | FS_NODUMP_FL);
    for (int fd : {file, early, late, inherited}) ::close(fd);
}

// A refused flag does not keep the others from being carried: tmpfs takes
// no-access-time but not synchronous updates.
TEST_F(InodeFlags, CarriesWhatTheWorkFileTakes) {
    int file = open_new("file");
    if (!add_flags(file, FS_NOATIME_FL | FS_SYNC_FL)) {
        ::close(file);
        GTEST_SKIP() << "this filesystem takes no A and S flags";
    }
    test::temp_dir other("/dev/shm");
    int probe = ::open((other / "probe").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(probe, 0) << std::strerror(errno);
    bool takes_a_only = add_flags(probe, FS_NOATIME_FL) && !add_flags(probe, FS_SYNC_FL);
    ::close(probe);
    if (!takes_a_only) {
        ::close(file);
        GTEST_SKIP() << "/dev/shm is not a filesystem that takes A but not S";
    }
    int work = ::open((other / "work").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(work, 0) << std::strerror(errno);
    carry_inode_flags(file, work, flag_time::after_last_byte);
    EXPECT_EQ(flags_of(work) & (FS_NOATIME_FL | FS_SYNC_FL), FS_NOATIME_FL);
    ::close(file);
    ::close(work);
}

}  // namespace
}  // namespace tvx::platform
