// Carrying the file's owner, group, permission bits, extended attributes
// and inode flags to its work file, after its last write; a failure is
// returned, never ignored.
#include "platform/attributes.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::platform {
namespace {

class Attributes : public ::testing::Test {
protected:
    Attributes() : here_(dir_.path()) {}

    static mode_t mode_of(int fd) {
        struct stat st;
        return fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0;
    }

    // A work file as the rewrite makes it: new, owner read and write only.
    static int make_work_file() {
        mode_t old_mask = umask(077);
        int fd = ::open("work", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        umask(old_mask);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        return fd;
    }

    test::temp_dir dir_;
    test::scoped_chdir here_;
};

TEST_F(Attributes, CarryAttributesCarriesTheModeBits) {
    struct mode_case {
        mode_t file, work;
    };
    const mode_case cases[] = {
        {0640, 0640}, {0755, 0755}, {0600, 0600}, {0666, 0666}, {0604, 0604}, {01644, 01644},
        // Exactly: nothing is added, whatever the owner lacks.
        {0444, 0444}, {0000, 0000}, {0070, 0070}, {0060, 0060}, {0020, 0020}, {0200, 0200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.file);
        dir_.write_file("f", "x", c.file);
        int from = ::open("f", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(from, 0);
        int work = make_work_file();
        EXPECT_EQ(carry_attributes(from, work), 0);
        EXPECT_EQ(mode_of(work), c.work);
        ::close(from);
        ::close(work);
        ASSERT_EQ(unlink("work"), 0);
    }
}

// Owner and group, and with them the set-user-ID and set-group-ID bits;
// only root may give a file away.
TEST_F(Attributes, CarryAttributesCarriesOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    struct owner_case {
        mode_t file;
        uid_t uid;
        gid_t gid;
    };
    const owner_case cases[] = {{0640, 1234, 5678}, {04755, 1234, 5678}, {02750, 0, 4321}, {06755, 4321, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.file << std::dec << " " << c.uid << ":" << c.gid);
        dir_.write_file("f", "x");
        ASSERT_EQ(chown("f", c.uid, c.gid), 0);
        ASSERT_EQ(chmod("f", c.file), 0);
        int from = ::open("f", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(from, 0);
        int work = make_work_file();
        EXPECT_EQ(carry_attributes(from, work), 0);
        struct stat st;
        ASSERT_EQ(fstat(work, &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.file);
        ::close(from);
        ::close(work);
        ASSERT_EQ(unlink("work"), 0);
    }
}

TEST_F(Attributes, CarryAttributesCopiesExtendedAttributes) {
    dir_.write_file("f", "x");
    int from = ::open("f", O_RDWR | O_CLOEXEC);
    ASSERT_GE(from, 0);
    const std::string value("v\0al", 4);
    if (fsetxattr(from, "user.tvx.note", value.data(), value.size(), 0) != 0) {
        int error = errno;
        ::close(from);
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(error);
    }
    ASSERT_EQ(fsetxattr(from, "user.tvx.empty", "", 0, 0), 0);
    int work = make_work_file();
    EXPECT_EQ(carry_attributes(from, work), 0);
    char got[16] = {};
    ASSERT_EQ(fgetxattr(work, "user.tvx.note", got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), value);
    EXPECT_EQ(fgetxattr(work, "user.tvx.empty", got, sizeof got), 0);
    ::close(from);
    ::close(work);
}

// The work file gets what its directory gives every new file (here a
// user attribute, as a default ACL gives an access ACL): whatever the file
// has not is removed, so the changed file grants nobody more than before.
TEST_F(Attributes, RemovesWhatTheFileHasNot) {
    dir_.write_file("f", "x");
    int from = ::open("f", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    int work = make_work_file();
    if (fsetxattr(work, "user.tvx.inherited", "x", 1, 0) != 0) {
        int error = errno;
        ::close(from);
        ::close(work);
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(error);
    }
    EXPECT_EQ(carry_attributes(from, work), 0);
    char got[4];
    EXPECT_EQ(fgetxattr(work, "user.tvx.inherited", got, sizeof got), -1);
    EXPECT_EQ(errno, ENODATA);
    ::close(from);
    ::close(work);
}

// An attribute that the work file cannot take is a failure, returned:
// here the work file is a FIFO, which takes no user attribute (EPERM).
// Nothing after it is set.
TEST_F(Attributes, ReturnsTheFailureToSetAnAttribute) {
    dir_.write_file("f", "x", 0640);
    int from = ::open("f", O_RDWR | O_CLOEXEC);
    ASSERT_GE(from, 0);
    if (fsetxattr(from, "user.tvx.note", "v", 1, 0) != 0) {
        int error = errno;
        ::close(from);
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(error);
    }
    ASSERT_EQ(mkfifo("work", 0600), 0);
    int work = ::open("work", O_RDWR | O_CLOEXEC);
    ASSERT_GE(work, 0);
    EXPECT_STREQ(std::strerror(carry_attributes(from, work)), std::strerror(EPERM));
    EXPECT_EQ(mode_of(work), 0600u);
    ::close(from);
    ::close(work);
}

}  // namespace
}  // namespace tvx::platform
