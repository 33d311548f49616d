// The work file: made without a name where the system allows it, so that
// nothing of it is in the directory until it is linked, complete, under
// its drawn name; a link never replaces an entry.
#include "platform/work_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::platform {
namespace {

class WorkFile : public ::testing::Test {
protected:
    WorkFile() : dir_fd_(::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~WorkFile() override { ::close(dir_fd_); }

    static mode_t mode_of(int fd) {
        struct stat st;
        return fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0;
    }

    test::temp_dir dir_;
    int dir_fd_;
};

TEST_F(WorkFile, UnnamedUntilLinked) {
    mode_t old_mask = umask(0);
    created_work_file work = create_unnamed_work_file(dir_fd_);
    umask(old_mask);
    ASSERT_EQ(work.error, 0) << std::strerror(work.error);
    if (work.named) GTEST_SKIP() << "this filesystem makes no file without a name";
    EXPECT_EQ(mode_of(work.fd.get()), 0600u);
    EXPECT_EQ(fcntl(work.fd.get(), F_GETFL) & O_ACCMODE, O_RDWR);
    ASSERT_EQ(::write(work.fd.get(), "new", 3), 3);
    // Nothing in the directory while it is written.
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{});

    EXPECT_EQ(link_work_file(work.fd.get(), dir_fd_, "TVXABCDE.TMP"), 0);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"TVXABCDE.TMP"});
    EXPECT_EQ(dir_.read_file("TVXABCDE.TMP"), "new");
}

// A name someone made since it was drawn stays what it is.
TEST_F(WorkFile, LinkNeverReplacesAnEntry) {
    created_work_file work = create_unnamed_work_file(dir_fd_);
    ASSERT_EQ(work.error, 0);
    if (work.named) GTEST_SKIP() << "this filesystem makes no file without a name";
    dir_.write_file("taken", "intruder");
    dir_.make_dir("dir");
    ASSERT_EQ(symlink("missing", (dir_ / "dangling").c_str()), 0);
    for (const char* name : {"taken", "dir", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(link_work_file(work.fd.get(), dir_fd_, name), EEXIST);
    }
    EXPECT_EQ(dir_.read_file("taken"), "intruder");
}

}  // namespace
}  // namespace tvx::platform
