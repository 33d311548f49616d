// Opening, checking, renaming, swapping, removing and syncing the files of
// one rewrite, all through the descriptor of their directory.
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
    FileOps() : here_(dir_.path()), dir_fd_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~FileOps() override { ::close(dir_fd_); }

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
    int dir_fd_;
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
        EXPECT_EQ(error_name(rename_no_replace(dir_fd_, "from", "to")), error_name(c.error));
        if (c.error == 0) {
            EXPECT_FALSE(exists("from"));
            EXPECT_EQ(dir_.read_file("to"), "new");
        } else {
            EXPECT_EQ(dir_.read_file("from"), "new");
        }
        std::filesystem::remove_all(dir_ / "to");
        std::filesystem::remove_all(dir_ / "from");
    }
    EXPECT_EQ(error_name(rename_no_replace(dir_fd_, "missing", "to")), error_name(ENOENT));
    EXPECT_FALSE(exists("to"));
}

// The swap of the commit: both names stay, each now stands for what the
// other stood for.
TEST_F(FileOps, ExchangeNamesSwapsInOneStep) {
    dir_.write_file("work", "new");
    dir_.write_file("file", "old");
    struct stat work_before, file_before;
    ASSERT_EQ(stat("work", &work_before), 0);
    ASSERT_EQ(stat("file", &file_before), 0);
    int error = exchange_names(dir_fd_, "work", "file");
    if (is_unsupported(error)) GTEST_SKIP() << "this filesystem cannot swap two names";
    ASSERT_EQ(error_name(error), error_name(0));
    EXPECT_EQ(dir_.read_file("file"), "new");
    EXPECT_EQ(dir_.read_file("work"), "old");
    EXPECT_TRUE(still_names(dir_fd_, "file", {work_before.st_dev, work_before.st_ino}));
    EXPECT_TRUE(still_names(dir_fd_, "work", {file_before.st_dev, file_before.st_ino}));
    // Both names must exist.
    EXPECT_EQ(error_name(exchange_names(dir_fd_, "work", "missing")), error_name(ENOENT));
    EXPECT_EQ(dir_.read_file("work"), "old");
}

TEST_F(FileOps, UnsupportedMeansTheSwapItselfIsRefused) {
    for (int error : {EINVAL, ENOSYS, EOPNOTSUPP}) EXPECT_TRUE(is_unsupported(error)) << error;
    for (int error : {0, EACCES, EBUSY, EEXIST, ENOENT, EXDEV, EROFS}) EXPECT_FALSE(is_unsupported(error)) << error;
}

TEST_F(FileOps, OpenForReading) {
    struct open_case {
        std::string name, path;
        std::function<void()> make;
        int error;
    };
    const open_case cases[] = {
        {"writable_file", "f", [&] { dir_.write_file("f", "x", 0644); }, 0},
        // Only read: a read-only file or one without any bits opens (root),
        // the update check decides at the first occurrence.
        {"read_only", "f", [&] { dir_.write_file("f", "x", 0444); }, 0},
        {"no_bits", "f", [&] { dir_.write_file("f", "x", 0000); }, 0},
        // A link is never followed.
        {"link_to_file", "l", [&] { dir_.write_file("f", "x"); ASSERT_EQ(symlink("f", "l"), 0); }, ELOOP},
        {"link_to_directory", "l", [&] { dir_.make_dir("d"); ASSERT_EQ(symlink("d", "l"), 0); }, ELOOP},
        {"dangling_link", "l", [] { ASSERT_EQ(symlink("missing", "l"), 0); }, ELOOP},
        // Not a regular file; a FIFO without a writer does not block.
        {"directory", "d", [&] { dir_.make_dir("d"); }, EINVAL},
        {"fifo", "p", [] { ASSERT_EQ(mkfifo("p", 0666), 0); }, EINVAL},
        {"missing", "nothing", [] {}, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        open_result opened = open_for_reading(dir_fd_, c.path);
        EXPECT_EQ(error_name(opened.error), error_name(c.error));
        EXPECT_EQ(opened.fd.is_open(), c.error == 0);
        if (opened.fd.is_open()) {
            EXPECT_EQ(fcntl(opened.fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
            EXPECT_EQ(lseek(opened.fd.get(), 0, SEEK_CUR), 0);
            struct stat st;
            ASSERT_EQ(stat(c.path.c_str(), &st), 0);
            EXPECT_EQ(opened.version.identity, (file_identity{st.st_dev, st.st_ino}));
            EXPECT_EQ(opened.version.size, 1);
        }
        for (const char* name : {"f", "l", "d", "p"}) std::filesystem::remove_all(dir_ / name);
    }
}

// A file whose permission bits grant write access to nobody may not be
// changed, also by root; any write bit lets the system decide.
TEST_F(FileOps, CheckUpdate) {
    struct check_case {
        mode_t mode;
        int error;
    };
    const check_case cases[] = {
        {0644, 0}, {0200, 0}, {0020, 0}, {0002, 0},
        {0444, EACCES}, {0555, EACCES}, {0000, EACCES}, {04555, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        dir_.write_file("f", "x", c.mode);
        open_result opened = open_for_reading(dir_fd_, "f");
        ASSERT_EQ(opened.error, 0);
        EXPECT_EQ(error_name(check_update(opened.fd.get(), dir_fd_, "f")), error_name(c.error));
        // Nothing is written through the check.
        EXPECT_EQ(dir_.read_file("f"), "x");
        std::filesystem::remove(dir_ / "f");
    }
}

// The commit's look: the name must still stand for the file as it was
// read.
TEST_F(FileOps, StillAsRead) {
    struct change_case {
        std::string name;
        std::function<void()> change;
        bool same;
    };
    const change_case cases[] = {
        {"untouched", [] {}, true},
        {"only_read", [&] { (void)dir_.read_file("f"); }, true},
        {"appended", [] { int fd = ::open("f", O_WRONLY | O_APPEND); ASSERT_EQ(::write(fd, "y", 1), 1); ::close(fd); },
         false},
        {"overwritten_same_size", [] { int fd = ::open("f", O_WRONLY); ASSERT_EQ(::write(fd, "Z", 1), 1); ::close(fd); },
         false},
        {"mode_changed", [] { ASSERT_EQ(chmod("f", 0600), 0); }, false},
        {"replaced", [&] { ASSERT_EQ(unlink("f"), 0); dir_.write_file("f", "x"); }, false},
        {"link_in_its_place", [] { ASSERT_EQ(rename("f", "g"), 0); ASSERT_EQ(symlink("g", "f"), 0); }, false},
        {"gone", [] { ASSERT_EQ(unlink("f"), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write_file("f", "x");
        open_result opened = open_for_reading(dir_fd_, "f");
        ASSERT_EQ(opened.error, 0);
        c.change();
        EXPECT_EQ(still_as_read(dir_fd_, "f", opened.version), c.same);
        for (const char* name : {"f", "g"}) std::filesystem::remove(dir_ / name);
    }
}

TEST_F(FileOps, SyncFileAndDirectory) {
    dir_.write_file("f", "abc");
    int fd = ::open("f", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sync_file(fd), 0);
    ::close(fd);
    EXPECT_EQ(sync_directory(dir_fd_), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(error_name(sync_file(pipe_fds[1])), error_name(EINVAL));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST_F(FileOps, RemoveName) {
    dir_.write_file("f", "x");
    dir_.make_dir("d");
    ASSERT_EQ(symlink("f", "l"), 0);
    EXPECT_EQ(remove_name(dir_fd_, "l"), 0);
    EXPECT_FALSE(exists("l"));
    EXPECT_EQ(dir_.read_file("f"), "x");
    EXPECT_EQ(remove_name(dir_fd_, "f"), 0);
    EXPECT_FALSE(exists("f"));
    EXPECT_EQ(error_name(remove_name(dir_fd_, "f")), error_name(ENOENT));
    EXPECT_EQ(error_name(remove_name(dir_fd_, "d")), error_name(EISDIR));
    EXPECT_EQ(error_name(remove_name(dir_fd_, "")), error_name(ENOENT));
}

}  // namespace
}  // namespace tvx::platform
