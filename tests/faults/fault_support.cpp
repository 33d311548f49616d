#include "fault_support.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tvx::faults {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_byte(int fd) {
    for (;;) {
        ssize_t n = ::write(fd, "g", 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// "PID FUNC N NAME": the name may hold blanks, so it is the rest.
std::optional<announcement> parse_announcement(const std::string& line) {
    std::size_t first = line.find(' ');
    if (first == std::string::npos) return std::nullopt;
    std::size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::size_t third = line.find(' ', second + 1);
    announcement a;
    a.pid = std::strtol(line.substr(0, first).c_str(), nullptr, 10);
    a.call = line.substr(first + 1, third == std::string::npos ? std::string::npos : third - first - 1);
    a.name = third == std::string::npos ? std::string() : line.substr(third + 1);
    return a;
}

// The announced path, seen from the test: relative paths are the
// program's, from its working directory.
std::string absolute_path(const announcement& a) {
    if (a.name.starts_with('/')) return a.name;
    std::error_code ignored;
    std::filesystem::path cwd =
        std::filesystem::read_symlink("/proc/" + std::to_string(a.pid) + "/cwd", ignored);
    return (cwd / a.name).string();
}

bool is_temp_name(const std::string& name) {
    std::string last = name.substr(name.rfind('/') + 1);
    return e2e::normalise_name(last) == "TVX?????.TMP" && last != "TVX?????.TMP";
}

}  // namespace

std::vector<std::string> shim_env(const std::string& rules) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
    return {
        "LD_PRELOAD=" TVX_FAULT_SHIM,
        "TVX_SHIM_RULES=" + rules,
        // The shim comes before the sanitizer's runtime in the load order.
        "ASAN_OPTIONS=" + asan_options + "verify_asan_link_order=0",
    };
}

// ---------------------------------------------------------------------------

std::optional<std::string> small_disk::refusal() {
    // Once per process: the namespace is this test process's own, and
    // every disk below is mounted in it.
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0) return errno_text("this machine refuses a private mount namespace (unshare)");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return errno_text("this machine refuses private mounts (mount --make-rprivate /)");
        }
        return std::nullopt;
    }();
    return why;
}

small_disk::small_disk(std::size_t pages, std::size_t inodes) {
    if (auto why = refusal()) {
        failure_ = *why;
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tvx-disk-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        failure_ = errno_text("mkdtemp");
        return;
    }
    mount_point_ = pattern;
    std::string options = "size=" + std::to_string(pages * page) + ",mode=0755";
    if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
    if (::mount("tvx-small-disk", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        failure_ = errno_text("this machine refuses to mount a tmpfs (" + options + ")");
        return;
    }
    mounted_ = true;
    if (const char* old = std::getenv("TMPDIR")) saved_tmpdir_ = old;
    ::setenv("TMPDIR", mount_point_.c_str(), 1);
}

small_disk::~small_disk() {
    if (mounted_) {
        if (saved_tmpdir_) {
            ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    if (!mount_point_.empty()) ::rmdir(mount_point_.c_str());
}

// ---------------------------------------------------------------------------

shim_watch::shim_watch(std::vector<gate_step> steps) : steps_(std::move(steps)) {
    int notify[2], gate[2];
    // The program inherits the shim's ends; the test's ends are its own.
    if (::pipe(notify) != 0) throw std::runtime_error(errno_text("pipe"));
    if (::pipe(gate) != 0) {
        ::close(notify[0]);
        ::close(notify[1]);
        throw std::runtime_error(errno_text("pipe"));
    }
    notify_read_ = notify[0];
    notify_write_ = notify[1];
    gate_read_ = gate[0];
    gate_write_ = gate[1];
    ::fcntl(notify_read_, F_SETFD, FD_CLOEXEC);
    ::fcntl(gate_write_, F_SETFD, FD_CLOEXEC);
    thread_ = std::thread([this] { watch(); });
}

shim_watch::~shim_watch() { (void)finish(); }

std::vector<std::string> shim_watch::env() const {
    return {"TVX_SHIM_NOTIFY_FD=" + std::to_string(notify_write_), "TVX_SHIM_GATE_FD=" + std::to_string(gate_read_)};
}

void shim_watch::watch() {
    std::vector<bool> done(steps_.size(), false);
    std::string pending;
    char chunk[512];
    for (;;) {
        ssize_t n = ::read(notify_read_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::optional<announcement> a = parse_announcement(line);
            if (!a) continue;
            seen_.push_back(*a);
            for (std::size_t i = 0; i < steps_.size(); ++i) {
                if (done[i] || steps_[i].call != a->call) continue;
                done[i] = true;
                if (steps_[i].act) steps_[i].act(absolute_path(*a));
                // Each signal is pending in the program before the next
                // one is sent and before the call may go on.
                for (int s : steps_[i].signals) ::kill(static_cast<pid_t>(a->pid), s);
                if (steps_[i].release) (void)write_byte(gate_write_);
                break;
            }
        }
    }
}

std::vector<announcement> shim_watch::finish() {
    // The program has ended, so once the test's own copies of the shim's
    // ends are gone the watch reads the end of the announcements.
    close_fd(notify_write_);
    close_fd(gate_read_);
    if (thread_.joinable()) thread_.join();
    close_fd(notify_read_);
    close_fd(gate_write_);
    return std::exchange(seen_, {});
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

void age_files(const std::filesystem::path& dir) {
    // 2001-09-09 01:46:40 UTC: no run of the tests stamps a file with it.
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) ::utimensat(AT_FDCWD, entry.path().c_str(), long_ago, AT_SYMLINK_NOFOLLOW);
    }
}

void expect_untouched(const e2e::run_result& result, const std::vector<std::string>& kept) {
    for (const std::string& name : kept) {
        const e2e::listed_entry* before = result.before_entry(name);
        const e2e::listed_entry* after = result.after_entry(name);
        ASSERT_NE(before, nullptr) << name << " was not there before the run";
        ASSERT_NE(after, nullptr) << name << " is gone after the run";
        EXPECT_EQ(after->st.st_ino, before->st.st_ino) << name << " is another file after the run";
        EXPECT_EQ(after->st.st_mtim.tv_sec, before->st.st_mtim.tv_sec) << "modification time of " << name;
        EXPECT_EQ(after->st.st_mtim.tv_nsec, before->st.st_mtim.tv_nsec) << "modification time of " << name;
        EXPECT_EQ(after->bytes, before->bytes) << "bytes of " << name;
    }
}

void expect_leftovers_named(const e2e::run_result& result) {
    for (const e2e::listed_entry& e : result.after) {
        if (!is_temp_name(e.real_name)) continue;
        std::string last = e.real_name.substr(e.real_name.rfind('/') + 1);
        EXPECT_NE(result.raw_stdout.find(last), std::string::npos)
            << "the temporary file " << last << " left after the run is not the one the output names";
    }
}

}  // namespace tvx::faults
