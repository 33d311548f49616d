// Searching whole trees with `**` in the directory part: which files the
// walk finds and in which order, what it never enters, where the `**` may
// stand, the name pattern in every directory, the first-changed guard over
// the whole tree, directories that cannot be read, and a tree deeper than
// any path the system takes in one call.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "nobody.hpp"

namespace {

namespace e2e = tvx::e2e;
using listing = std::vector<e2e::entry>;
using names = std::vector<std::string>;
using e2e::entry_kind;

e2e::entry file(std::string name, std::string bytes = "a") {
    return {.name = std::move(name), .bytes = std::move(bytes)};
}
e2e::entry link(std::string name, std::string target) {
    return {.name = std::move(name), .bytes = std::move(target), .kind = entry_kind::symlink};
}
e2e::entry fifo(std::string name) { return {.name = std::move(name), .kind = entry_kind::fifo}; }

// `before` with the bytes of each file named in `changed` replaced.
listing with_bytes(listing before, const names& changed, const std::string& bytes = "b") {
    for (e2e::entry& e : before) {
        if (std::find(changed.begin(), changed.end(), e.name) != changed.end()) e.bytes = bytes;
    }
    return before;
}

// What one filespec prints that changes each of `files` at its one
// occurrence of "a".
std::string one_each(const std::string& shown_filespec, const names& files) {
    std::string text = "\nProcessing file pattern < " + shown_filespec + " >.";
    for (const std::string& f : files) text += "\nReplacing << a >> with << b >> in << " + f + " >> 1 TIME";
    return text + "\n\n<< a >> replaced with << b >> in << " + std::to_string(files.size()) +
           " >> files\n     for file pattern < " + shown_filespec + " >.\n";
}

std::string no_match(const std::string& shown_filespec) {
    return "\nNo matching file(s) found for file pattern < " + shown_filespec + " >.\n\n";
}

struct tree_case {
    std::string name;
    listing before;
    std::vector<std::string> args;
    std::string stdout_text;
    listing after;
    int exit_status = 0;
};

void check_cases(const std::vector<tree_case>& cases) {
    for (const tree_case& c : cases) {
        e2e::check_row({
            .name = c.name,
            .files_before = c.before,
            .args = c.args,
            .expected_stdout = c.stdout_text,
            .expected_exit = e2e::exits_with(c.exit_status),
            .files_after = c.after,
        });
    }
}

// Each directory's matching files first, in byte order, then its
// subdirectories, in byte order, each walked in full before the next.
// Hidden directories, links to directories, links to files and FIFOs are
// never taken, at any depth; a directory whose name matches the pattern is
// entered, not found.
TEST(TreeSearch, WalkOrderAndWhatItSkips) {
    const listing before = {
        file("a.c"),
        file("B.c"),
        file("Z/z.c"),
        file("b/a.c"),
        file("b/.h.c"),
        link("b/l.c", "a.c"),
        file("b/B/x.c"),
        file("b/a/y.c"),
        file("b/a/x.C"),
        fifo("b/a/p.c"),
        file("b/a/deeper/.git/g.c"),
        file("b/d.c/in.c"),
        file("b/.git/h.c"),
        file(".hid/x.c"),
        link("link", "b"),
        link("b/a/up", ".."),
        file("c/n.txt"),
    };
    const names changed = {"B.c", "a.c", "Z/z.c", "b/a.c", "b/B/x.c", "b/a/x.C", "b/a/y.c", "b/d.c/in.c"};
    check_cases({{
        .name = "byte_order_files_first_then_subdirectories",
        .before = before,
        .args = {"a", "b", "**/*.c"},
        .stdout_text = "\nProcessing file pattern < **/*.C >."
                       "\nReplacing << a >> with << b >> in << B.c >> 1 TIME"
                       "\nReplacing << a >> with << b >> in << a.c >> 1 TIME"
                       "\nReplacing << a >> with << b >> in << Z/z.c >> 1 TIME"
                       "\nReplacing << a >> with << b >> in << b/a.c >> 1 TIME"
                       "\nReplacing << a >> with << b >> in << b/B/x.c >> 1 TIME"
                       "\nReplacing << a >> with << b >> in << b/a/x.C >> 1 TIME"
                       "\nReplacing << a >> with << b >> in << b/a/y.c >> 1 TIME"
                       "\nReplacing << a >> with << b >> in << b/d.c/in.c >> 1 TIME"
                       "\n\n<< a >> replaced with << b >> in << 8 >> files"
                       "\n     for file pattern < **/*.C >.\n",
        .after = with_bytes(before, changed),
    }});
}

// One tree for every place of the `**`: at the start, in the middle, at
// the end of the directory part, twice, and in the places where it is no
// tree at all.
TEST(TreeSearch, WhereTheDoubleStarStands) {
    const listing tree = {
        file("r.c"),         file("a/a.c"),          file("a/b/ab.c"),           file("a/b/ab.h"), file("a/b/c/abc.c"),
        file("a/b/c/abc.h"), file("a/x/b/axb.c"),    file("a/x/b/y/b/axbyb.h"), file("b/b.c"),
        // A directory whose name is a `*` holds nothing but shows that a
        // `*` of the directory part is an ordinary character.
        file("*/star.c"),
    };
    auto changing = [&](const std::string& name, const std::string& filespec, const std::string& shown,
                        const names& files) {
        return tree_case{.name = name,
                         .before = tree,
                         .args = {"a", "b", filespec},
                         .stdout_text = one_each(shown, files),
                         .after = with_bytes(tree, files)};
    };
    auto finding_nothing = [&](const std::string& name, const std::string& filespec, const std::string& shown) {
        return tree_case{
            .name = name, .before = tree, .args = {"a", "b", filespec}, .stdout_text = no_match(shown), .after = tree};
    };
    check_cases({
        changing("at_the_start", "**/*.c", "**/*.C",
                 {"r.c", "*/star.c", "a/a.c", "a/b/ab.c", "a/b/c/abc.c", "a/x/b/axb.c", "b/b.c"}),
        changing("in_the_middle", "a/**/b/*.c", "A/**/B/*.C", {"a/b/ab.c", "a/x/b/axb.c"}),
        changing("at_the_end_of_the_directory_part", "a/b/**/*.c", "A/B/**/*.C", {"a/b/ab.c", "a/b/c/abc.c"}),
        // a/x/b/y/b matches with either b, and is searched once.
        changing("twice", "a/**/b/**/*.h", "A/**/B/**/*.H", {"a/b/ab.h", "a/b/c/abc.h", "a/x/b/y/b/axbyb.h"}),
        changing("side_by_side", "**/**/*.h", "**/**/*.H", {"a/b/ab.h", "a/b/c/abc.h", "a/x/b/y/b/axbyb.h"}),
        changing("then_a_name", "**/b/*.c", "**/B/*.C", {"a/b/ab.c", "a/x/b/axb.c", "b/b.c"}),
        {.name = "start_as_typed",
         .before = tree,
         .args = {"a", "b", "./a/**/c/*.C"},
         .stdout_text = one_each("./A/**/C/*.C", {"./a/b/c/abc.c"}),
         .after = with_bytes(tree, {"a/b/c/abc.c"})},
        // After the last '/' it is the name pattern, a `*` twice over: the
        // directory a alone is searched.
        changing("as_the_name_pattern", "a/**", "A/**", {"a/a.c"}),
        changing("after_a_star_component", "*/**/*.c", "*/**/*.C", {"*/star.c"}),
        finding_nothing("components_tell_case", "A/**/*.c", "A/**/*.C"),
        finding_nothing("missing_start", "nowhere/**/*.c", "NOWHERE/**/*.C"),
        finding_nothing("nothing_below_matches", "**/*.zz", "**/*.ZZ"),
        finding_nothing("no_such_directory_below", "**/q/*.c", "**/Q/*.C"),
    });
}

// The name pattern is matched in every directory as in one: ignoring case;
// a name typed in full that exists exactly is the only candidate there,
// whatever the entry is, and only where no entry has exactly that name do
// the names in other cases count.
TEST(TreeSearch, NamePatternInEveryDirectory) {
    const listing text_files = {file("c.TXT"), file("x/B.Txt"), file("x/y/a.txt"), file("x/y/a.md")};
    const listing makefiles = {
        file("Makefile"),
        file("MAKEFILE"),
        file("one/MAKEFILE"),
        file("two/makefile"),
        file("two/MAKEFILE"),
        link("three/Makefile", "MAKEFILE"),
        file("three/MAKEFILE"),
        fifo("four/Makefile"),
        file("four/makefile"),
        file("five/Makefile/Makefile"),
        file("five/MAKEFILE"),
    };
    const listing profiles = {file("home/u/.profile"), file("home/u/profile"), file("home/.git/.profile")};
    check_cases({
        {.name = "pattern_ignores_case_at_depth",
         .before = text_files,
         .args = {"a", "b", "**/*.TXT"},
         .stdout_text = one_each("**/*.TXT", {"c.TXT", "x/B.Txt", "x/y/a.txt"}),
         .after = with_bytes(text_files, {"c.TXT", "x/B.Txt", "x/y/a.txt"})},
        {.name = "literal_name_at_depth",
         .before = makefiles,
         .args = {"a", "b", "**/Makefile"},
         .stdout_text = one_each("**/MAKEFILE", {"Makefile", "five/Makefile/Makefile", "one/MAKEFILE", "two/MAKEFILE",
                                                 "two/makefile"}),
         .after = with_bytes(makefiles, {"Makefile", "five/Makefile/Makefile", "one/MAKEFILE", "two/MAKEFILE",
                                         "two/makefile"})},
        {.name = "hidden_name_typed_in_full",
         .before = profiles,
         .args = {"a", "b", "**/.profile"},
         .stdout_text = one_each("**/.PROFILE", {"home/u/.profile"}),
         .after = with_bytes(profiles, {"home/u/.profile"})},
    });
}

// A directory typed in full after `**` finds a hidden directory of that
// name below the start, as a name typed in full finds a hidden file; `**`
// itself still never enters one.
TEST(TreeSearch, HiddenDirectoryTypedInFull) {
    const listing before = {
        file(".github/workflows/ci.yml"),
        file("lib/.github/workflows/lib.yml"),
        file("lib/.github/other/no.yml"),
        file(".cache/.github/workflows/cached.yml"),
        file("lib/plain.yml"),
    };
    check_cases({
        {.name = "workflows_of_every_github_directory",
         .before = before,
         .args = {"a", "b", "**/.github/workflows/*.yml"},
         .stdout_text = one_each("**/.GITHUB/WORKFLOWS/*.YML", {".github/workflows/ci.yml", "lib/.github/workflows/lib.yml"}),
         .after = with_bytes(before, {".github/workflows/ci.yml", "lib/.github/workflows/lib.yml"})},
        {.name = "double_star_alone_enters_none",
         .before = before,
         .args = {"a", "b", "**/*.yml"},
         .stdout_text = one_each("**/*.YML", {"lib/plain.yml"}),
         .after = with_bytes(before, {"lib/plain.yml"})},
    });
}

// The guard against a file found again compares the path below the start,
// so files of one name in different directories are each changed, once
// under each filespec.
TEST(TreeSearch, FirstChangedGuardAcrossDirectories) {
    const listing before = {file("a.txt"), file("x/a.txt"), file("x/y/a.txt"), file("x/y/b.txt")};
    check_cases({{
        .name = "same_name_in_three_directories",
        .before = before,
        .args = {"a", "aa", "**/a.txt", "x/**/*.TXT"},
        .stdout_text = "\nProcessing file pattern < **/A.TXT >."
                       "\nReplacing << a >> with << aa >> in << a.txt >> 1 TIME"
                       "\nReplacing << a >> with << aa >> in << x/a.txt >> 1 TIME"
                       "\nReplacing << a >> with << aa >> in << x/y/a.txt >> 1 TIME"
                       "\nProcessing file pattern < X/**/*.TXT >."
                       "\nReplacing << a >> with << aa >> in << x/a.txt >> 2 TIMES"
                       "\nReplacing << a >> with << aa >> in << x/y/a.txt >> 2 TIMES"
                       "\nReplacing << a >> with << aa >> in << x/y/b.txt >> 1 TIME"
                       "\n\n<< a >> replaced with << aa >> in << 6 >> files.\n",
        .after = listing{file("a.txt", "aa"), file("x/a.txt", "aaaa"), file("x/y/a.txt", "aaaa"),
                         file("x/y/b.txt", "aa")},
    }});
}

// ---------------------------------------------------------------------------
// Directories that cannot be read. Root reads every directory, so tvx runs
// as nobody, from a copy that nobody may run, over a tree that nobody owns.

class UnreadableDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root can run tvx as nobody here";
        std::string launcher_path;
        for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
            if (::access((std::string(dir) + "/setpriv").c_str(), X_OK) == 0) launcher_path = dir;
        }
        if (launcher_path.empty()) GTEST_SKIP() << "setpriv is not installed (Debian package util-linux)";
        std::string pattern = (std::filesystem::temp_directory_path() / "tvx-nobody-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        bin_dir_ = pattern;
        program_ = bin_dir_ + "/tvx";
        std::filesystem::copy_file(e2e::default_program(), program_);
        ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(bin_dir_.c_str(), 0755), 0);
        if (auto why = e2e::nobody_cannot_reach(bin_dir_)) GTEST_SKIP() << *why;
    }

    void TearDown() override {
        std::error_code ignored;
        if (!bin_dir_.empty()) std::filesystem::remove_all(bin_dir_, ignored);
    }

    // Everything in the run's directory, and the directory itself, is
    // nobody's.
    static void give_to_nobody(const std::filesystem::path& dir) {
        EXPECT_EQ(::chmod(dir.c_str(), 0755), 0) << std::strerror(errno);
        EXPECT_EQ(::lchown(dir.c_str(), e2e::nobody, e2e::nogroup), 0) << std::strerror(errno);
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            EXPECT_EQ(::lchown(e.path().c_str(), e2e::nobody, e2e::nogroup), 0) << e.path() << ": " << std::strerror(errno);
        }
    }

    void check(const tree_case& c) {
        e2e::check_row({
            .name = c.name,
            .files_before = c.before,
            .args = c.args,
            .launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
            .program = program_,
            .prepare = give_to_nobody,
            .expected_stdout = c.stdout_text,
            .expected_exit = e2e::exits_with(c.exit_status),
            .files_after = c.after,
        });
    }

    std::string bin_dir_;
    std::string program_;
};

e2e::entry locked(std::string name) {
    return {.name = std::move(name), .kind = entry_kind::directory, .mode = 0};
}

// The walk says which directory it could not read, goes on with the rest,
// and the run ends with 1; the files in the directory are left alone.
TEST_F(UnreadableDirectories, BelowTheStart) {
    const listing before = {file("src/a.c"), locked("src/locked"), file("src/locked/x.c"), file("src/z/z.c")};
    check({.name = "between_two_files",
           .before = before,
           .args = {"a", "b", "src/**/*.c"},
           .stdout_text = "\nProcessing file pattern < SRC/**/*.C >."
                          "\nReplacing << a >> with << b >> in << src/a.c >> 1 TIME"
                          "\nCannot search directory src/locked: Permission denied.\n"
                          "\nReplacing << a >> with << b >> in << src/z/z.c >> 1 TIME"
                          "\n\n<< a >> replaced with << b >> in << 2 >> files"
                          "\n     for file pattern < SRC/**/*.C >.\n",
           .after = with_bytes(before, {"src/a.c", "src/z/z.c"}),
           .exit_status = 1});
}

// Before the first file is found, the line comes before the filespec's
// own line; when nothing else is found, before its "No matching" line.
TEST_F(UnreadableDirectories, BeforeTheFirstFile) {
    const listing before = {locked("a"), file("a/x.c"), file("b/b.c")};
    check({.name = "then_a_file",
           .before = before,
           .args = {"a", "b", "**/*.c"},
           .stdout_text = "\nCannot search directory a: Permission denied.\n" + one_each("**/*.C", {"b/b.c"}),
           .after = with_bytes(before, {"b/b.c"}),
           .exit_status = 1});
    const listing alone = {locked("a"), file("a/x.c")};
    check({.name = "and_nothing_else",
           .before = alone,
           .args = {"a", "b", "**/*.c"},
           .stdout_text = "\nCannot search directory a: Permission denied.\n" + no_match("**/*.C"),
           .after = alone,
           .exit_status = 1});
}

// A start that cannot be read is no match, as any directory of a filespec
// without `**`.
TEST_F(UnreadableDirectories, TheStart) {
    const listing before = {locked("src"), file("src/x.c"), file("src/y/y.c")};
    check({.name = "locked_start",
           .before = before,
           .args = {"a", "b", "src/**/*.c"},
           .stdout_text = no_match("SRC/**/*.C"),
           .after = before,
           .exit_status = 0});
}

// ---------------------------------------------------------------------------
// A tree deeper than the longest path one system call takes (4096 bytes):
// 300 directories of 20 characters. Nothing here may name a file of it by
// its path; it is made, read and removed one directory at a time through
// descriptors.

class fd_holder {
public:
    explicit fd_holder(int fd) : fd_(fd) {
        if (fd_ < 0) throw std::runtime_error(std::string("open: ") + std::strerror(errno));
    }
    ~fd_holder() { ::close(fd_); }
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int open_dir_at(int dir, const std::string& name) {
    return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

names entries_at(int dir) {
    names found;
    DIR* d = ::fdopendir(::dup(dir));
    if (d == nullptr) throw std::runtime_error(std::string("fdopendir: ") + std::strerror(errno));
    while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") found.push_back(n);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

void write_at(int dir, const std::string& name, const std::string& bytes) {
    fd_holder f(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (::write(f.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("short write");
    }
}

std::string read_at(int dir, const std::string& name) {
    fd_holder f(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string bytes(4096, '\0');
    ssize_t n = ::read(f.get(), bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

// Removes everything in `dir`, one directory at a time.
void empty_at(int dir) {
    for (const std::string& n : entries_at(dir)) {
        struct stat st;
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            {
                fd_holder sub(open_dir_at(dir, n));
                empty_at(sub.get());
            }
            ::unlinkat(dir, n.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir, n.c_str(), 0);
        }
    }
}

class deep_tree {
public:
    static constexpr int levels = 300;
    static inline const std::string level_name = "twenty-characters-dd";

    deep_tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tvx-deep-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::strerror(errno));
        base_ = pattern;
        int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels; ++i) {
            if (::mkdirat(dir, level_name.c_str(), 0755) != 0) throw std::runtime_error(std::strerror(errno));
            int below = open_dir_at(dir, level_name);
            ::close(dir);
            dir = below;
        }
        write_at(dir, "f.txt", "xax");
        ::close(dir);
    }
    ~deep_tree() {
        try {
            fd_holder top(::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            empty_at(top.get());
        } catch (const std::exception&) {
        }
        ::rmdir(base_.c_str());
    }
    deep_tree(const deep_tree&) = delete;
    deep_tree& operator=(const deep_tree&) = delete;

    const std::string& base() const { return base_; }

    // The entries of each directory from the top down, and the bytes of
    // the bottom one's f.txt.
    std::vector<names> listings() const {
        std::vector<names> all;
        int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i <= levels; ++i) {
            all.push_back(entries_at(dir));
            if (i == levels) break;
            int below = open_dir_at(dir, level_name);
            ::close(dir);
            dir = below;
        }
        bottom_bytes_ = read_at(dir, "f.txt");
        ::close(dir);
        return all;
    }
    const std::string& bottom_bytes() const { return bottom_bytes_; }

private:
    std::string base_;
    mutable std::string bottom_bytes_;
};

// The work happens in the bottom directory through its descriptor; the
// file is changed there and nothing else is left behind at any level.
TEST(TreeSearch, DeeperThanTheLongestPath) {
    deep_tree tree;
    std::string below;
    for (int i = 0; i < deep_tree::levels; ++i) below += deep_tree::level_name + "/";
    ASSERT_GT(below.size(), 4096u);
    const listing before = {link("tree", tree.base())};
    e2e::check_row({
        .name = "three_hundred_levels",
        .files_before = before,
        .args = {"a", "b", "tree/**/*.txt"},
        .expected_stdout = "\nProcessing file pattern < TREE/**/*.TXT >."
                           "\nReplacing << a >> with << b >> in << tree/" +
                           below +
                           "f.txt >> 1 TIME"
                           "\n\n<< a >> replaced with << b >> in << 1 >> files"
                           "\n     for file pattern < TREE/**/*.TXT >.\n",
        .expected_exit = e2e::exits_with(0),
        .files_after = before,
    });
    std::vector<names> levels = tree.listings();
    ASSERT_EQ(levels.size(), static_cast<std::size_t>(deep_tree::levels + 1));
    for (int i = 0; i < deep_tree::levels; ++i) {
        SCOPED_TRACE("level " + std::to_string(i));
        EXPECT_EQ(levels[static_cast<std::size_t>(i)], names{deep_tree::level_name});
    }
    EXPECT_EQ(levels.back(), names{"f.txt"});
    EXPECT_EQ(tree.bottom_bytes(), "xbx");
}

}  // namespace
