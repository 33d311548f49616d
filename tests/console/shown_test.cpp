// How names and arguments show in messages: escaped on a terminal (control
// bytes, C1 and bidirectional controls, bytes outside valid UTF-8), as they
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
        // Blanks and the printable bytes stay.
        {" ~!", " ~!"},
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

// A character outside ASCII stays when it is valid UTF-8 and neither a C1
// nor a bidirectional control; each byte of those, and each byte of an
// invalid sequence, is \xHH. The rows name the code points at each edge.
TEST(Shown, EscapesCharactersThatActOnATerminal) {
    const struct {
        std::string name, text, escaped;
    } cases[] = {
        {"two_bytes", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"three_bytes", "\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC", "\xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC"},
        {"four_bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // C1 controls, U+0080 to U+009F.
        {"u0080", "a\xC2\x80" "b", "a\\xC2\\x80b"},
        {"u009b_csi", "\xC2\x9B" "2J", "\\xC2\\x9B" "2J"},
        {"u009f", "\xC2\x9F", "\\xC2\\x9F"},
        {"u00a0_stays", "\xC2\xA0", "\xC2\xA0"},
        // Bidirectional controls.
        {"u061b_stays", "\xD8\x9B", "\xD8\x9B"},
        {"u061c", "\xD8\x9C", "\\xD8\\x9C"},
        {"u061d_stays", "\xD8\x9D", "\xD8\x9D"},
        {"u200d_stays", "\xE2\x80\x8D", "\xE2\x80\x8D"},
        {"u200e", "\xE2\x80\x8E", "\\xE2\\x80\\x8E"},
        {"u200f", "\xE2\x80\x8F", "\\xE2\\x80\\x8F"},
        {"u2010_stays", "\xE2\x80\x90", "\xE2\x80\x90"},
        {"u2029_stays", "\xE2\x80\xA9", "\xE2\x80\xA9"},
        {"u202a", "\xE2\x80\xAA", "\\xE2\\x80\\xAA"},
        {"u202e_reversing_the_rest", "a\xE2\x80\xAEtxt.exe", "a\\xE2\\x80\\xAEtxt.exe"},
        {"u202f_stays", "\xE2\x80\xAF", "\xE2\x80\xAF"},
        {"u2065_stays", "\xE2\x81\xA5", "\xE2\x81\xA5"},
        {"u2066", "\xE2\x81\xA6", "\\xE2\\x81\\xA6"},
        {"u2069", "\xE2\x81\xA9", "\\xE2\\x81\\xA9"},
        {"u206a_stays", "\xE2\x81\xAA", "\xE2\x81\xAA"},
        // Bytes that are not part of a valid sequence, each on its own.
        {"lone_continuation", "\x80", "\\x80"},
        {"never_in_utf8", "\xFE\xFF", "\\xFE\\xFF"},
        {"lead_at_the_end", "a\xC3", "a\\xC3"},
        {"lead_before_ascii", "\xC3x", "\\xC3x"},
        {"cut_short", "\xE2\x82.", "\\xE2\\x82."},
        {"overlong", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlong_csi", "\xC1\x9B", "\\xC1\\x9B"},
        {"overlong_override", "\xE0\x80\xAE", "\\xE0\\x80\\xAE"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"beyond_u10ffff", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"valid_after_invalid", "\xFF\xC3\xA9", "\\xFF\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        append_escaped(c.text, out);
        EXPECT_EQ(out, c.escaped);
        EXPECT_STREQ(shown(c.text, console_kind::terminal).c_str(), c.escaped.c_str());
        EXPECT_STREQ(shown(c.text, console_kind::plain).c_str(), c.text.c_str());
    }
}

TEST(Shown, CopiesOnlyWhatATerminalMustNotGet) {
    const std::string plain = "a.txt";
    const std::string control = "a\x1b.txt";
    const std::string utf8 = "\xC3\xA9.txt";
    EXPECT_EQ(shown(utf8, console_kind::terminal).c_str(), utf8.c_str());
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
        // Alone, a byte from 0x80 up is no UTF-8 character.
        {'\xff', console_kind::terminal, "\\xF", 'F'},
        {'\x80', console_kind::terminal, "\\x8", '0'},
        {'\xc3', console_kind::terminal, "\\xC", '3'},
        {'~', console_kind::terminal, "", '~'},
        {'\xff', console_kind::plain, "", '\xff'},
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
