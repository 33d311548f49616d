/*
 * Runs one table row of a fault test under the shim and checks what is left behind, and mounts
 * small tmpfs disks for tests that need a full one. A row's rules and the watch's variables go
 * into the program's environment. While the program runs, the watch answers announcements with the
 * row's steps, and once it has ended, the collected announcements and the directory listings are
 * compared with the row. A disk works through TMPDIR, which points at the mount for as long as the
 * object lives.
 */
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

// Reads errno, so it has to be called before anything else can change it.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The announced path, seen from the test: relative paths are the
// program's, from its working directory.
std::string absolute_path(const announcement& a) {
    // The link under /proc can be read only while the program exists, so this is for use while the
    // call is held. With a working directory of /tmp/x, a.txt becomes /tmp/x/a.txt.
    if (a.name.starts_with('/')) return a.name;
    std::error_code ignored;
    std::filesystem::path cwd =
        std::filesystem::read_symlink("/proc/" + std::to_string(a.pid) + "/cwd", ignored);
    return (cwd / a.name).string();
}

bool is_temp_name(const std::string& name) {
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole name is kept.
    std::string last = name.substr(name.rfind('/') + 1);
    // The second test rules out a name that is literally the placeholder, which normalising would
    // leave looking like a match.
    return e2e::normalise_name(last) == "TVX?????.TMP" && last != "TVX?????.TMP";
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> small_disk::refusal() {
    // Once per process: the namespace is this test process's own, and
    // every disk below is mounted in it.
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0) return errno_text("this machine refuses a private mount namespace (unshare)");
        // A new namespace starts with the propagation of the old one, so without this step a mount
        // made under a shared mount would also appear outside.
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
    // mkdtemp fills in the X's inside the string itself, so afterwards pattern holds the real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        failure_ = errno_text("mkdtemp");
        return;
    }
    // Set before the mount is tried, so that the destructor removes the directory even when the
    // mount fails.
    mount_point_ = pattern;
    // Four pages give size=16384; an inode count of 0 leaves nr_inodes out and the kernel's
    // default applies.
    std::string options = "size=" + std::to_string(pages * page) + ",mode=0755";
    if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
    if (::mount("tvx-small-disk", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        failure_ = errno_text("this machine refuses to mount a tmpfs (" + options + ")");
        return;
    }
    mounted_ = true;
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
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
    // Comes after the unmount, since a directory that is still a mount point cannot be removed.
    if (!mount_point_.empty()) ::rmdir(mount_point_.c_str());
}

// ---------------------------------------------------------------------------

shim_watch::shim_watch(std::vector<gate_step> steps)
    : steps_(std::move(steps)),
      done_(steps_.size(), false),
      gate_([this](e2e::shim_gate& gate, const announcement& a) { answer(gate, a); }) {}

void shim_watch::answer(e2e::shim_gate& gate, const announcement& a) {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        // A step is used once, in table order: of two steps for the same call, the first
        // announcement takes the first and the next takes the second. An announcement that fits no
        // open step is not released here.
        if (done_[i] || steps_[i].call != a.call) continue;
        done_[i] = true;
        if (steps_[i].act) steps_[i].act(absolute_path(a));
        // Each signal is pending in the program before the next one is
        // sent and before the call may go on.
        for (int s : steps_[i].signals) ::kill(static_cast<pid_t>(a.pid), s);
        if (steps_[i].release) gate.release();
        break;
    }
}

watched_run run_watched_row(const watched_row& row) {
    shim_watch watch(row.steps);
    std::vector<std::string> env = shim_env(row.rules);
    for (std::string& e : watch.env()) env.push_back(std::move(e));
    watched_run run;
    e2e::check_row(
        {
            .name = row.name,
            .files_before = row.files_before,
            .args = row.args,
            .env = env,
            .prepare = age_files,
            .expected_stdout = row.expected_stdout,
            .expected_exit = row.expected_exit,
            .files_after = row.files_after,
        },
        &run.result);
    // Called before any early return, so the watch is ended for skipped and failed rows too.
    run.seen = watch.finish();
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return run;
    for (const gate_step& step : row.steps) {
        // Only the call's name is compared, so neither the order of the steps nor the number of
        // announcements is checked.
        bool reached = std::any_of(run.seen.begin(), run.seen.end(),
                                   [&](const announcement& a) { return a.call == step.call; });
        EXPECT_TRUE(reached) << "the program never reached " << step.call;
    }
    expect_untouched(run.result, row.kept);
    run.checked = true;
    return run;
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

void age_files(const std::filesystem::path& dir) {
    // 2001-09-09 01:46:40 UTC: no run of the tests stamps a file with it.
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // The test for a regular file follows links, but the stamping does not: a link to a file
        // gets the old time itself, and its target is left alone.
        if (entry.is_regular_file()) ::utimensat(AT_FDCWD, entry.path().c_str(), long_ago, AT_SYMLINK_NOFOLLOW);
    }
}

void expect_untouched(const e2e::run_result& result, const std::vector<std::string>& kept) {
    for (const std::string& name : kept) {
        const e2e::listed_entry* before = result.before_entry(name);
        const e2e::listed_entry* after = result.after_entry(name);
        // These two must be fatal, as the pointers are dereferenced below; a missing name also
        // ends the check for the names after it.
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
        // The real name and the raw output are used because normalising turns different temporary
        // names into the same placeholder, which would hide a mismatch.
        if (!is_temp_name(e.real_name)) continue;
        std::string last = e.real_name.substr(e.real_name.rfind('/') + 1);
        EXPECT_NE(result.raw_stdout.find(last), std::string::npos)
            << "the temporary file " << last << " left after the run is not the one the output names";
    }
}

}  // namespace tvx::faults
