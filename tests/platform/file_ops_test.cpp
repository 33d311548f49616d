// Opening, creating, renaming, removing and syncing the files of one
// rewrite, and carrying the file's attributes to its work file.
#include "platform/file_ops.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::platform {
namespace {

class FileOps : public ::testing::Test {
protected:
    FileOps() : here_(dir_.path()) {}

    static mode_t mode_of(int fd) {
        struct stat st;
        return fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0;
    }

    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    test::temp_dir dir_;
    test::scoped_chdir here_;
};

std::string error_name(int error) { return error == 0 ? "success" : std::strerror(error); }

TEST_F(FileOps, RenameNeverReplacesAnEntry) {
    struct rename_case {
        std::string name;
        std::function<void(const test::temp_dir&)> make_to;  // what already stands under "to"
        int error;
    };
    const rename_case cases[] = {
        {"new_name", [](const test::temp_dir&) {}, 0},
        {"existing_file", [](const test::temp_dir& d) { d.write_file("to", "old"); }, EEXIST},
        {"existing_empty_file", [](const test::temp_dir& d) { d.write_file("to", ""); }, EEXIST},
        {"existing_directory", [](const test::temp_dir& d) { d.make_dir("to"); }, EEXIST},
        {"dangling_link", [](const test::temp_dir&) { ASSERT_EQ(symlink("missing", "to"), 0); }, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write_file("from", "new");
        c.make_to(dir_);
        EXPECT_EQ(error_name(rename_no_replace("from", "to")), error_name(c.error));
        if (c.error == 0) {
            EXPECT_FALSE(exists("from"));
            EXPECT_EQ(dir_.read_file("to"), "new");
        } else {
            EXPECT_EQ(dir_.read_file("from"), "new");
        }
        std::filesystem::remove_all(dir_ / "to");
        std::filesystem::remove_all(dir_ / "from");
    }
    EXPECT_EQ(error_name(rename_no_replace("missing", "to")), error_name(ENOENT));
    EXPECT_FALSE(exists("to"));
}

TEST_F(FileOps, OpenForUpdate) {
    struct open_case {
        std::string name, path;
        std::function<void()> make;
        int error;
    };
    const open_case cases[] = {
        {"writable_file", "f", [&] { dir_.write_file("f", "x", 0644); }, 0},
        {"owner_write_only", "f", [&] { dir_.write_file("f", "x", 0200); }, 0},
        {"group_write_only", "f", [&] { dir_.write_file("f", "x", 0020); }, 0},
        {"other_write_only", "f", [&] { dir_.write_file("f", "x", 0002); }, 0},
        // No write bit at all: read-only, also for root.
        {"read_only", "f", [&] { dir_.write_file("f", "x", 0444); }, EACCES},
        {"read_execute", "f", [&] { dir_.write_file("f", "x", 0555); }, EACCES},
        {"no_bits", "f", [&] { dir_.write_file("f", "x", 0000); }, EACCES},
        {"set_user_id_read_only", "f", [&] { dir_.write_file("f", "x", 04555); }, EACCES},
        // A link is never followed.
        {"link_to_file", "l", [&] { dir_.write_file("f", "x"); ASSERT_EQ(symlink("f", "l"), 0); }, ELOOP},
        {"link_to_directory", "l", [&] { dir_.make_dir("d"); ASSERT_EQ(symlink("d", "l"), 0); }, ELOOP},
        {"dangling_link", "l", [] { ASSERT_EQ(symlink("missing", "l"), 0); }, ELOOP},
        // Not a regular file.
        {"directory", "d", [&] { dir_.make_dir("d"); }, EISDIR},
        {"fifo", "p", [] { ASSERT_EQ(mkfifo("p", 0666), 0); }, EINVAL},
        {"character_device", "/dev/null", [] {}, EINVAL},
        {"missing", "nothing", [] {}, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        open_result opened = open_for_update(c.path);
        EXPECT_EQ(error_name(opened.error), error_name(c.error));
        EXPECT_EQ(opened.fd.is_open(), c.error == 0);
        if (opened.fd.is_open()) {
            EXPECT_EQ(fcntl(opened.fd.get(), F_GETFL) & O_ACCMODE, O_RDWR);
            EXPECT_EQ(lseek(opened.fd.get(), 0, SEEK_CUR), 0);
        }
        for (const char* name : {"f", "l", "d", "p"}) std::filesystem::remove_all(dir_ / name);
    }
}

TEST_F(FileOps, CreateWorkFile) {
    mode_t old_mask = umask(022);
    open_result created = create_work_file("work");
    umask(old_mask);
    ASSERT_EQ(created.error, 0);
    EXPECT_EQ(fcntl(created.fd.get(), F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_EQ(mode_of(created.fd.get()), 0600u);
    EXPECT_EQ(dir_.read_file("work"), "");

    // Never an existing entry, whatever it is.
    dir_.write_file("file", "keep");
    dir_.make_dir("dir");
    ASSERT_EQ(symlink("missing", "dangling"), 0);
    ASSERT_EQ(symlink("file", "link"), 0);
    for (const char* name : {"work", "file", "dir", "dangling", "link"}) {
        SCOPED_TRACE(name);
        open_result again = create_work_file(name);
        EXPECT_EQ(error_name(again.error), error_name(EEXIST));
        EXPECT_FALSE(again.fd.is_open());
    }
    EXPECT_EQ(dir_.read_file("file"), "keep");
    EXPECT_FALSE(exists("missing"));
    EXPECT_EQ(error_name(create_work_file("no/such/dir").error), error_name(ENOENT));
}

TEST_F(FileOps, CarryAttributesCarriesTheModeBits) {
    struct mode_case {
        mode_t file, work;
    };
    const mode_case cases[] = {
        {0640, 0640}, {0755, 0755}, {0600, 0600}, {0666, 0666}, {0604, 0604},
        // Owner read and write are always added.
        {0444, 0644}, {0000, 0600}, {0070, 0670},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.file);
        dir_.write_file("f", "x", c.file);
        int from = ::open("f", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(from, 0);
        open_result work = create_work_file("work");
        ASSERT_EQ(work.error, 0);
        carry_attributes(from, work.fd.get());
        EXPECT_EQ(mode_of(work.fd.get()), c.work);
        ::close(from);
        ASSERT_EQ(unlink("work"), 0);
    }
}

// Owner and group, and with them the set-user-ID and set-group-ID bits;
// only root may give a file away.
TEST_F(FileOps, CarryAttributesCarriesOwnerAndGroup) {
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
        open_result work = create_work_file("work");
        ASSERT_EQ(work.error, 0);
        carry_attributes(from, work.fd.get());
        struct stat st;
        ASSERT_EQ(fstat(work.fd.get(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.file);
        ::close(from);
        ASSERT_EQ(unlink("work"), 0);
    }
}

TEST_F(FileOps, CarryAttributesCopiesExtendedAttributes) {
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
    open_result work = create_work_file("work");
    ASSERT_EQ(work.error, 0);
    carry_attributes(from, work.fd.get());
    char got[16] = {};
    ASSERT_EQ(fgetxattr(work.fd.get(), "user.tvx.note", got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), value);
    EXPECT_EQ(fgetxattr(work.fd.get(), "user.tvx.empty", got, sizeof got), 0);
    ::close(from);
}

TEST_F(FileOps, SyncData) {
    open_result work = create_work_file("work");
    ASSERT_EQ(work.error, 0);
    ASSERT_EQ(::write(work.fd.get(), "abc", 3), 3);
    EXPECT_EQ(sync_data(work.fd.get()), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(error_name(sync_data(pipe_fds[1])), error_name(EINVAL));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST_F(FileOps, RemoveName) {
    dir_.write_file("f", "x");
    dir_.make_dir("d");
    ASSERT_EQ(symlink("f", "l"), 0);
    EXPECT_EQ(remove_name("l"), 0);
    EXPECT_FALSE(exists("l"));
    EXPECT_EQ(dir_.read_file("f"), "x");
    EXPECT_EQ(remove_name("f"), 0);
    EXPECT_FALSE(exists("f"));
    EXPECT_EQ(error_name(remove_name("f")), error_name(ENOENT));
    EXPECT_EQ(error_name(remove_name("d")), error_name(EISDIR));
    EXPECT_EQ(error_name(remove_name("")), error_name(ENOENT));
}

}  // namespace
}  // namespace tvx::platform
