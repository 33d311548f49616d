// The terminal: whether two descriptors are the same terminal, and the
// columns a terminal gives a character.
#include "platform/terminal.hpp"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tvx::platform {
namespace {

// A fresh pseudo-terminal: its master and its slave, opened twice.
class pseudo_terminal {
public:
    // Any step that fails returns early and leaves the remaining descriptors at -1, which made()
    // reports and the destructor skips. The master must be granted and unlocked before its slave
    // can be opened.
    pseudo_terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        // ptsname may hand back storage that its next call overwrites, so both opens use the name
        // before another pseudo-terminal is made.
        const char* name = ::ptsname(master_);
        if (name == nullptr) return;
        // O_NOCTTY keeps the slave from becoming the test process's controlling terminal.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        again_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~pseudo_terminal() {
        for (int fd : {master_, slave_, again_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    // A copy would hold the same descriptor numbers, and both destructors would close them.
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    // The master needs no check of its own, since the slave is opened only after every step on the
    // master has succeeded.
    bool made() const { return slave_ >= 0 && again_ >= 0; }
    int slave() const { return slave_; }
    int again() const { return again_; }

private:
    int master_ = -1, slave_ = -1, again_ = -1;
};

TEST(Terminal, SameTerminal) {
    pseudo_terminal one, other;
    if (!one.made() || !other.made()) GTEST_SKIP() << "no pseudo-terminal";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Two separate opens give two descriptor numbers, so equal numbers cannot be what makes this
    // true.
    EXPECT_TRUE(is_same_terminal(one.slave(), one.again()));
    EXPECT_TRUE(is_same_terminal(one.slave(), one.slave()));
    EXPECT_FALSE(is_same_terminal(one.slave(), other.slave()));
    EXPECT_FALSE(is_same_terminal(one.slave(), pipe_fds[1]));
    // Both ends belong to one pipe, yet the answer is still false because neither is a terminal.
    EXPECT_FALSE(is_same_terminal(pipe_fds[0], pipe_fds[1]));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(Terminal, CharacterColumns) {
    const struct {
        std::string name;
        char32_t c;
        std::size_t columns;
    } cases[] = {
        {"ascii_letter", U'a', 1},
        {"latin_letter", U'\u00E9', 1},
        {"no_break_space", U'\u00A0', 1},
        {"cjk_ideograph", U'\u65E5', 2},
        {"hangul_syllable", U'\uAC00', 2},
        {"fullwidth_letter", U'\uFF21', 2},
        {"emoji", U'\U0001F600', 2},
        {"combining_accent", U'\u0301', 0},
        {"zero_width_joiner", U'\u200D', 0},
        // What the table does not know as printable takes one column.
        {"paragraph_separator", U'\u2029', 1},
        {"not_a_character", U'\U0010FFFF', 1},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, as all rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(character_columns(c.c), c.columns);
    }
}

}  // namespace
}  // namespace tvx::platform
