// The directory search: a byte-ordered snapshot of the ordinary files that
// match, taken at the first request, each name yielded only while it is
// still an ordinary file.
#include "search/dir_search.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::search {
namespace {

constexpr found a_file = found::file;
constexpr found no_file = found::nothing;

using names = std::vector<std::string>;

class DirSearch : public ::testing::Test {
protected:
    DirSearch() : here_(dir_.path()) {}

    void make_files(const names& files) const {
        for (const auto& f : files) dir_.write_file(f, "x");
    }

    // Every name the search yields, in order.
    names search_all(const std::string& directory, const std::string& pattern) {
        names found;
        if (search_.start(directory, pattern) != a_file) {
            EXPECT_EQ(search_.name(), "");
            return found;
        }
        do found.push_back(search_.name());
        while (search_.next() == a_file);
        EXPECT_EQ(search_.name(), "");
        EXPECT_EQ(search_.next(), no_file);
        return found;
    }

    test::temp_dir dir_;
    test::scoped_chdir here_;
    dir_search search_;
};

TEST_F(DirSearch, YieldsMatchesInByteOrder) {
    make_files({"b", "B", "a", "_x", "\xC3\xA9", "10", "9", "Z.txt"});
    EXPECT_EQ(search_all("", "*"), (names{"10", "9", "B", "Z.txt", "_x", "a", "b", "\xC3\xA9"}));
    // "é" is one character: two bytes of one valid UTF-8 sequence.
    EXPECT_EQ(search_all("", "?"), (names{"9", "B", "a", "b", "\xC3\xA9"}));
    EXPECT_EQ(search_all("", "*.TXT"), (names{"Z.txt"}));
}

TEST_F(DirSearch, FindsOnlyOrdinaryFiles) {
    make_files({"plain", ".hidden"});
    dir_.make_dir("sub");
    dir_.make_dir(".hiddendir");
    ASSERT_EQ(symlink("plain", "link"), 0);
    ASSERT_EQ(symlink("sub", "dirlink"), 0);
    ASSERT_EQ(symlink("missing", "dangling"), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_name = "sock";
    sock_name.copy(addr.sun_path, sock_name.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(sock);

    EXPECT_EQ(search_all("", "*"), (names{"plain"}));
    EXPECT_EQ(search_all("", "*.*"), (names{"plain"}));
    // Named without wildcards, in exact or other case, they are not found
    // either; a hidden name typed in full is (see below).
    for (const char* name : {"link", "dirlink", "dangling", "fifo", "sock", "sub", ".hiddendir",
                             "LINK", "FIFO", "SUB", ".HIDDENDIR", "d*", "s*", ".*"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(search_all("", name), names{});
    }
}

TEST_F(DirSearch, HiddenNameOnlyWhenTypedInFull) {
    make_files({".profile", ".Hidden", ".hidden.txt", "plain", "x.txt"});
    dir_.make_dir(".config");
    ASSERT_EQ(symlink(".profile", ".link"), 0);
    // Typed in full: the exact entry, or each one that differs in case.
    EXPECT_EQ(search_all("", ".profile"), (names{".profile"}));
    EXPECT_EQ(search_all("", ".PROFILE"), (names{".profile"}));
    EXPECT_EQ(search_all("", ".hidden"), (names{".Hidden"}));
    EXPECT_EQ(search_all("", ".HIDDEN.TXT"), (names{".hidden.txt"}));
    // Still only ordinary files.
    EXPECT_EQ(search_all("", ".config"), names{});
    EXPECT_EQ(search_all("", ".link"), names{});
    EXPECT_EQ(search_all("", ".LINK"), names{});
    // A wildcard never matches a hidden name, however it is written.
    for (const char* pattern : {"*", ".*", "*.*", ".?rofile", "?profile", "*profile", ".prof*", "*.txt", ".h*"}) {
        SCOPED_TRACE(pattern);
        for (const std::string& found : search_all("", pattern)) EXPECT_NE(found.front(), '.') << found;
    }
    EXPECT_EQ(search_all("", "*.txt"), (names{"x.txt"}));
}

TEST_F(DirSearch, ExactNameIsTheOnlyCandidate) {
    make_files({"Readme.txt", "README.TXT", "readme.txt"});
    EXPECT_EQ(search_all("", "README.TXT"), (names{"README.TXT"}));
    EXPECT_EQ(search_all("", "readme.txt"), (names{"readme.txt"}));
    EXPECT_EQ(search_all("", "Readme.txt"), (names{"Readme.txt"}));
}

TEST_F(DirSearch, MissingExactNameFallsBackToAnyCase) {
    make_files({"ReadMe.txt", "readme.TXT", "other.txt", "DATA", "Makefile"});
    dir_.make_dir("data");
    EXPECT_EQ(search_all("", "README.TXT"), (names{"ReadMe.txt", "readme.TXT"}));
    // The entry of exactly that name is a directory: nothing is found, and
    // the file that differs only in case is no candidate.
    EXPECT_EQ(search_all("", "data"), names{});
    EXPECT_EQ(search_all("", "Data"), (names{"DATA"}));
    // "MAKEFILE." names the file without an extension.
    EXPECT_EQ(search_all("", "MAKEFILE."), (names{"Makefile"}));
    EXPECT_EQ(search_all("", "nothing.txt"), names{});
}

TEST_F(DirSearch, EmptyPatternMatchesNothing) {
    make_files({"a", "b"});
    EXPECT_EQ(search_all("", ""), names{});
}

TEST_F(DirSearch, EntriesMadeAfterTheStartAreNeverReturned) {
    make_files({"a", "c", "e"});
    ASSERT_EQ(search_.start("", "*"), a_file);
    EXPECT_EQ(search_.name(), "a");
    make_files({"b", "d", "f", "c2", "TVXABCDE.TMP"});
    ASSERT_EQ(search_.next(), a_file);
    EXPECT_EQ(search_.name(), "c");
    // The file's own name made anew (as a commit does) is not yielded twice.
    ASSERT_EQ(unlink("c"), 0);
    make_files({"c"});
    ASSERT_EQ(search_.next(), a_file);
    EXPECT_EQ(search_.name(), "e");
    EXPECT_EQ(search_.next(), no_file);
    EXPECT_EQ(search_.name(), "");
}

TEST_F(DirSearch, EntriesGoneAfterTheStartAreSkipped) {
    make_files({"a", "b", "c", "d", "e"});
    ASSERT_EQ(search_.start("", "*"), a_file);
    EXPECT_EQ(search_.name(), "a");
    ASSERT_EQ(unlink("b"), 0);
    ASSERT_EQ(unlink("c"), 0);
    ASSERT_EQ(symlink("a", "c"), 0);
    ASSERT_EQ(unlink("d"), 0);
    dir_.make_dir("d");
    ASSERT_EQ(search_.next(), a_file);
    EXPECT_EQ(search_.name(), "e");
    EXPECT_EQ(search_.next(), no_file);
}

TEST_F(DirSearch, DirectoryPartAsTyped) {
    make_files({"w.txt"});
    dir_.make_dir("sub");
    dir_.make_dir("sub/deep");
    make_files({"sub/x.txt", "sub/y.TXT", "sub/z.c", "sub/deep/q.txt"});
    EXPECT_EQ(search_all("sub/", "*.txt"), (names{"x.txt", "y.TXT"}));
    EXPECT_EQ(search_all("sub/", "x.txt"), (names{"x.txt"}));
    EXPECT_EQ(search_all("sub/", "Y.txt"), (names{"y.TXT"}));
    EXPECT_EQ(search_all("sub/deep/", "*"), (names{"q.txt"}));
    EXPECT_EQ(search_all("./sub/", "*.C"), (names{"z.c"}));
    EXPECT_EQ(search_all(dir_.path() + "/sub/", "*.txt"), (names{"x.txt", "y.TXT"}));
    // Linux names tell case: the directory is taken as typed.
    EXPECT_EQ(search_all("SUB/", "*.txt"), names{});
    EXPECT_EQ(search_all("SUB/", "x.txt"), names{});
    // A later search starts afresh.
    EXPECT_EQ(search_all("", "*.txt"), (names{"w.txt"}));
}

TEST_F(DirSearch, DirectoryThatCannotBeReadIsNoMatch) {
    make_files({"plain"});
    for (const char* directory : {"missing/", "plain/", "missing/deeper/"}) {
        for (const char* pattern : {"*", "a", "A.TXT"}) {
            SCOPED_TRACE(std::string(directory) + pattern);
            EXPECT_EQ(search_all(directory, pattern), names{});
        }
    }
}

// A directory that may be searched but not listed: a pattern (and a name
// that exists only in another case) needs the listing and finds nothing; an
// exact name needs only the lookup. Root reads every directory, so the
// search runs in a child without that privilege.
TEST_F(DirSearch, DirectoryWithoutReadPermission) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    dir_.make_dir("locked");
    make_files({"locked/a.txt"});
    ASSERT_EQ(chmod("locked", 0311), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(100);
        }
        if (access("locked", R_OK) == 0) _exit(101);
        dir_search search;
        int found = 0;
        if (search.start("locked/", "*") == a_file) found |= 1;
        if (search.start("locked/", "a.txt") == a_file) found |= 2;
        if (search.start("locked/", "A.TXT") == a_file) found |= 4;
        _exit(found);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) >= 100) GTEST_SKIP() << "cannot give up the right to read every directory here";
    EXPECT_EQ(WEXITSTATUS(status), 2) << "bit 1: pattern found, 2: exact name found, 4: other case found";
}

}  // namespace
}  // namespace tvx::search
