// The run at the limits of the process, made for real: a low limit of open
// descriptors (waiting files hold one each, and a group is no larger than
// the limit leaves room for, so the run changes exactly what a run
// committing each file at once changes), also below a deep tree whose
// walk holds a descriptor per level; and no second thread at all (the
// work of the thread that frees old contents is done on the program's
// own).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

// Runs the program under `ulimit` with `limit_option` (e.g. "-n 20"), as
// the shell does it for its user.
std::vector<std::string> under_limit(const std::string& limit_option) {
    return {"bash", "-c", "ulimit " + limit_option + " && exec \"$0\" \"$@\""};
}

std::string changed_files(const std::string& shown_filespec, const std::vector<std::string>& names) {
    std::string text = "\nProcessing file pattern < " + shown_filespec + " >.";
    for (const std::string& name : names) text += "\nReplacing << a >> with << b >> in << " + name + " >> 1 TIME";
    return text + "\n\n<< a >> replaced with << b >> in << " + std::to_string(names.size()) +
           " >> files\n     for file pattern < " + shown_filespec + " >.\n";
}

TEST(DescriptorLimit, FortySmallFilesUnderTwenty) {
    std::vector<e2e::entry> before, after;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.txt", i);
        names.emplace_back(name);
        before.push_back({.name = name, .bytes = "xax"});
        after.push_back({.name = name, .bytes = "xbx"});
    }
    e2e::check_row({
        .name = "forty_files_under_ulimit_n_20",
        .files_before = before,
        .args = {"a", "b", "*.txt"},
        .stdin_from = e2e::stdin_source::dev_null,
        .launcher = under_limit("-n 20"),
        .expected_stdout = changed_files("*.TXT", names),
        .files_after = after,
    });
}

// A tree of `levels` directories one inside the other, `files` small files
// at its bottom; made and removed one directory at a time, since its paths
// are longer than one system call takes.
class deep_tree {
public:
    deep_tree(int levels, int files) : levels_(levels) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tvx-limits-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        base_ = pattern;
        int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels; ++i) {
            ::mkdirat(dir, "d", 0755);
            int below = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(dir);
            dir = below;
        }
        for (int i = 0; i < files; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.txt", i);
            int f = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (::write(f, "xax", 3) != 3) throw std::runtime_error("write");
            ::close(f);
            names_.push_back(name);
        }
        ::close(dir);
    }
    ~deep_tree() { remove_below(::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0); ::rmdir(base_.c_str()); }
    deep_tree(const deep_tree&) = delete;
    deep_tree& operator=(const deep_tree&) = delete;

    const std::string& base() const { return base_; }

    // The bytes of every file at the bottom, in order.
    std::vector<std::string> bottom_bytes() const {
        std::vector<std::string> bytes;
        int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels_; ++i) {
            int below = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(dir);
            dir = below;
        }
        for (const std::string& name : names_) {
            int f = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[16];
            ssize_t n = ::read(f, buffer, sizeof buffer);
            bytes.emplace_back(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            ::close(f);
        }
        ::close(dir);
        return bytes;
    }

    // The names the run shows: the directories as typed, then the file.
    std::vector<std::string> shown_names() const {
        std::string prefix;
        for (int i = 0; i < levels_; ++i) prefix += "d/";
        std::vector<std::string> shown;
        for (const std::string& name : names_) shown.push_back("tree/" + prefix + name);
        return shown;
    }

private:
    void remove_below(int dir, int depth) {
        if (depth < levels_) {
            remove_below(::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC), depth + 1);
            ::unlinkat(dir, "d", AT_REMOVEDIR);
        } else {
            for (const std::string& name : names_) ::unlinkat(dir, name.c_str(), 0);
        }
        ::close(dir);
    }

    int levels_;
    std::string base_;
    std::vector<std::string> names_;
};

// The walk holds a descriptor for each of the 980 directories on its way
// down: the group of the 40 files at the bottom must fit in what is left.
TEST(DescriptorLimit, FortyFilesBelowADeepTreeUnderTheUsualLimit) {
    deep_tree tree(980, 40);
    const std::vector<e2e::entry> before = {
        {.name = "tree", .bytes = tree.base(), .kind = e2e::entry_kind::symlink}};
    e2e::check_row({
        .name = "980_levels_under_ulimit_n_1024",
        .files_before = before,
        .args = {"a", "b", "tree/**/*.txt"},
        .stdin_from = e2e::stdin_source::dev_null,
        .launcher = under_limit("-n 1024"),
        .expected_stdout = changed_files("TREE/**/*.TXT", tree.shown_names()),
        .files_after = before,
    });
    EXPECT_EQ(tree.bottom_bytes(), std::vector<std::string>(40, "xbx"));
}

// As nobody, with a limit of one process: no second thread can start.
TEST(NoSecondThread, TheWorkIsDoneOnTheProgramsOwnThread) {
    if (::geteuid() != 0) GTEST_SKIP() << "the run becomes nobody: needs root";
    if (auto why = missing_tool("setpriv")) GTEST_SKIP() << *why;
    if (auto why = nobody_cannot_reach(std::filesystem::temp_directory_path())) GTEST_SKIP() << *why;
    std::vector<e2e::entry> before, after;
    std::vector<std::string> names;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        names.emplace_back(name);
        before.push_back({.name = name, .bytes = "xax"});
        after.push_back({.name = name, .bytes = "xbx"});
    }
    std::vector<std::string> launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& part : under_limit("-u 1")) launcher.push_back(part);
    // With one job, and where the pools would read ahead and sync on
    // threads of their own.
    for (const char* jobs : {"--jobs=1", "", "--jobs=7"}) {
        std::vector<std::string> args = {"a", "b", "*.txt"};
        if (*jobs != '\0') args.insert(args.begin(), jobs);
        e2e::check_row({
            .name = std::string("nproc_1_as_nobody ") + jobs,
            .files_before = before,
            .args = args,
            .stdin_from = e2e::stdin_source::dev_null,
            // A sanitized build's leak check at the exit needs a thread of
            // its own, which this run cannot have.
            .env = {"ASAN_OPTIONS=detect_leaks=0"},
            .launcher = launcher,
            // The files and their directory are nobody's, as a user's own
            // are.
            .prepare =
                [](const std::filesystem::path& dir) {
                    if (::chown(dir.c_str(), nobody, nogroup) != 0) ADD_FAILURE() << "chown " << dir;
                    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                        if (::chown(entry.path().c_str(), nobody, nogroup) != 0) {
                            ADD_FAILURE() << "chown " << entry.path();
                        }
                    }
                },
            .expected_stdout = changed_files("*.TXT", names),
            .files_after = after,
        });
    }
}

}  // namespace
}  // namespace tvx::faults
