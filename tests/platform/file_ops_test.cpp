// Opening, checking, renaming, swapping, removing and syncing the files of
// one rewrite, all through the descriptor of their directory.
#include "platform/file_ops.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Where the system cannot swap two names, the work file is renamed over
// the file's name: whatever stood there is replaced in one step, and only
// a directory (which the work file never meets) refuses it.
TEST_F(FileOps, RenameOverReplacesTheEntryInOneStep) {
    struct rename_case {
        std::string name;
        std::function<void(const test::temp_dir&)> make_to;  // what already stands under "to"
        int error;
    };
    const rename_case cases[] = {
        {"new_name", [](const test::temp_dir&) {}, 0},
        {"existing_file", [](const test::temp_dir& d) { d.write_file("to", "old"); }, 0},
        {"dangling_link", [](const test::temp_dir&) { ASSERT_EQ(symlink("missing", "to"), 0); }, 0},
        {"existing_directory", [](const test::temp_dir& d) { d.make_dir("to"); }, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write_file("from", "new");
        c.make_to(dir_);
        EXPECT_EQ(error_name(rename_over(dir_fd_, "from", "to")), error_name(c.error));
        if (c.error == 0) {
            EXPECT_FALSE(exists("from"));
            EXPECT_EQ(dir_.read_file("to"), "new");
        } else {
            EXPECT_EQ(dir_.read_file("from"), "new");
        }
        std::filesystem::remove_all(dir_ / "to");
        std::filesystem::remove_all(dir_ / "from");
    }
    EXPECT_EQ(error_name(rename_over(dir_fd_, "missing", "to")), error_name(ENOENT));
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
// changed, also by root; any write bit lets the kernel's access check
// decide.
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

// The flags that refuse every change refuse it to root too, and a running
// program is no longer refused: the check opens nothing for writing.
TEST_F(FileOps, CheckUpdateOfFlagsAndRunningPrograms) {
    dir_.write_file("f", "x");
    open_result opened = open_for_reading(dir_fd_, "f");
    ASSERT_EQ(opened.error, 0);
    for (int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
        SCOPED_TRACE(flag);
        int flags = flag;
        if (ioctl(opened.fd.get(), FS_IOC_SETFLAGS, &flags) != 0) {
            GTEST_SKIP() << "this filesystem or this user cannot make a file immutable or append-only";
        }
        EXPECT_EQ(error_name(check_update(opened.fd.get(), dir_fd_, "f")), error_name(EPERM));
        flags = 0;
        ASSERT_EQ(ioctl(opened.fd.get(), FS_IOC_SETFLAGS, &flags), 0);
    }
    EXPECT_EQ(error_name(check_update(opened.fd.get(), dir_fd_, "f")), error_name(0));

    std::filesystem::copy_file("/bin/sleep", dir_ / "prog");
    ASSERT_EQ(chmod("prog", 0755), 0);
    pid_t running = fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        execl("./prog", "prog", "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Until the program runs, the open for writing of the old check would
    // have worked: wait for it to run.
    std::string exe = "/proc/" + std::to_string(running) + "/exe";
    for (int i = 0; i < 10000 && std::filesystem::read_symlink(exe).filename() != "prog"; ++i) sched_yield();
    open_result program = open_for_reading(dir_fd_, "prog");
    ASSERT_EQ(program.error, 0);
    EXPECT_EQ(::open("prog", O_WRONLY | O_CLOEXEC), -1);
    EXPECT_EQ(error_name(errno), error_name(ETXTBSY));
    EXPECT_EQ(error_name(check_update(program.fd.get(), dir_fd_, "prog")), error_name(0));
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
}

// What the commit must keep, foreseen: the file's owner and group, which
// only the owner in one of its own groups (or CAP_CHOWN) can give the
// work file, and in a sticky directory that the caller does not own, the
// swap, which only the file's owner (or CAP_FOWNER) may make.
TEST_F(FileOps, CheckUpdateForeseesWhatTheCommitKeeps) {
    if (geteuid() != 0) GTEST_SKIP() << "the files are made for other users: needs root";
    constexpr uid_t nobody = 65534;
    constexpr gid_t nogroup = 65534;
    enum class caller { nobody, root_without_fowner, root };
    struct keep_case {
        std::string name;
        uid_t file_uid;
        gid_t file_gid;
        mode_t file_mode;
        uid_t dir_uid;
        mode_t dir_mode;
        caller as;
        int error;
    };
    const keep_case cases[] = {
        {"own_file", nobody, nogroup, 0644, nobody, 0755, caller::nobody, 0},
        {"others_file_group_writable", 0, nogroup, 0664, nobody, 0755, caller::nobody, EPERM},
        {"own_file_of_another_group", nobody, 0, 0646, nobody, 0755, caller::nobody, EPERM},
        {"no_write_access", 0, 0, 0644, nobody, 0755, caller::nobody, EACCES},
        {"own_file_in_others_sticky_dir", nobody, nogroup, 0644, 0, 01777, caller::nobody, 0},
        {"others_file_in_others_sticky_dir", nobody, nogroup, 0666, nobody, 01777, caller::root_without_fowner,
         EPERM},
        {"others_file_in_own_sticky_dir", nobody, nogroup, 0666, 0, 01777, caller::root_without_fowner, 0},
        {"others_file_in_sticky_dir_as_root", nobody, nogroup, 0666, nobody, 01777, caller::root, 0},
        {"others_file_without_fowner", nobody, nogroup, 0666, nobody, 0755, caller::root_without_fowner, 0},
    };
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.make_dir("d");
        dir_.write_file("d/f", "x");
        ASSERT_EQ(chown("d/f", c.file_uid, c.file_gid), 0);
        ASSERT_EQ(chmod("d/f", c.file_mode), 0);
        ASSERT_EQ(chown("d", c.dir_uid, 0), 0);
        ASSERT_EQ(chmod("d", c.dir_mode), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.as == caller::nobody &&
                (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
                 setresuid(nobody, nobody, nobody) != 0)) {
                _exit(125);
            }
            if (c.as == caller::root_without_fowner) {
                __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
                if (syscall(SYS_capget, &header, sets) != 0) _exit(125);
                sets[0].effective &= ~(1u << CAP_FOWNER);
                if (syscall(SYS_capset, &header, sets) != 0) _exit(125);
            }
            int dir = ::open("d", O_PATH | O_DIRECTORY | O_CLOEXEC);
            open_result opened = open_for_reading(dir, "f");
            if (opened.error != 0) _exit(124);
            _exit(check_update(opened.fd.get(), dir, "f") & 0x7f);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) >= 124) GTEST_SKIP() << "the test cannot act as that caller here";
        EXPECT_EQ(error_name(WEXITSTATUS(status)), error_name(c.error));
        EXPECT_EQ(dir_.read_file("d/f"), "x");
        std::filesystem::remove_all(dir_ / "d");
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
