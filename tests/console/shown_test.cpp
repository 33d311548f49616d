// How names and arguments show in messages: escaped on a terminal, as they
// are elsewhere, and copied only when something must be escaped.
#include "console/shown.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tvx::console {
namespace {

using namespace std::string_literals;

TEST(Shown, EscapesEachControlByte) {
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"\x1b[2J", "\\x1B[2J"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
        {"\x01\x1f", "\\x01\\x1F"},
        {"del\x7f", "del\\x7F"},
        {"\b", "\\x08"},
        // Blanks, the printable bytes and every byte from 0x80 up stay.
        {" ~!", " ~!"},
        {"\x80\xff\xc3\xa9", "\x80\xff\xc3\xa9"},
        {"\\x41", "\\x41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        std::string out = "kept:";
        append_escaped(c.text, out);
        EXPECT_EQ(out, "kept:" + c.escaped);
        EXPECT_STREQ(shown(c.text, console_kind::terminal).c_str(), c.escaped.c_str());
        EXPECT_STREQ(shown(c.text, console_kind::plain).c_str(), c.text.c_str());
    }
}

TEST(Shown, CopiesOnlyWhatATerminalMustNotGet) {
    const std::string plain = "a.txt";
    const std::string control = "a\x1b.txt";
    EXPECT_EQ(shown(plain, console_kind::terminal).c_str(), plain.c_str());
    EXPECT_EQ(shown(plain, console_kind::plain).c_str(), plain.c_str());
    EXPECT_EQ(shown(control, console_kind::plain).c_str(), control.c_str());
    EXPECT_NE(shown(control, console_kind::terminal).c_str(), control.c_str());
}

TEST(Shown, OneCharacterForPercentSPercentC) {
    const struct {
        char c;
        console_kind kind;
        std::string lead;
        char last;
    } cases[] = {
        {'a', console_kind::terminal, "", 'a'},
        {'4', console_kind::terminal, "", '4'},
        {'\0', console_kind::terminal, "\\x0", '0'},
        {'\x1b', console_kind::terminal, "\\x1", 'B'},
        {'\x7f', console_kind::terminal, "\\x7", 'F'},
        {'\xff', console_kind::terminal, "", '\xff'},
        {'a', console_kind::plain, "", 'a'},
        {'\0', console_kind::plain, "", '\0'},
        {'\x1b', console_kind::plain, "", '\x1b'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lead + c.last);
        shown_char s(c.c, c.kind);
        EXPECT_EQ(std::string(s.lead()), c.lead);
        EXPECT_EQ(s.last(), c.last);
    }
}

}  // namespace
}  // namespace tvx::console
