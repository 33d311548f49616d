// The notes for the escapes that other tools read as control characters:
// which letters get one, in which order, and the lines themselves.
#include "decode/escape_notes.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tvx::decode {
namespace {

TEST(EscapeNotes, LettersInTheOrderDecodingMeetsThem) {
    struct letters_case {
        std::string_view target, replacement;  // as typed (raw strings: every backslash is one)
        std::string letters;
    };
    const letters_case cases[] = {
        {R"(\n)", "N", "n"},
        {"a", R"(\t)", "t"},
        {R"(\r\n)", R"(\n)", "rn"},
        {R"(\t\r)", R"(\0\n\t)", "tr0n"},
        // Once per letter, however often it comes.
        {R"(\n\n)", R"(x\n)", "n"},
        // Only escapes count: a plain letter, an escaped backslash before
        // a letter, a letter given by a hex escape, a hex escape of the
        // control character itself.
        {"ntr0", "ntr0", ""},
        {R"(\\n\\t)", R"(\\r\\0)", ""},
        {R"(\x5cn)", R"(\x6e)", ""},
        {R"(\x0a\x09\x0d\x00)", R"(\x0A)", ""},
        // An escaped backslash, then an escape.
        {R"(\\\n)", "", "n"},
        // Other letters, capitals included, and a backslash at the very
        // end (a zero byte, not the letter 0).
        {R"(\N\T\R\q\a)", R"(abc\)", ""},
        {R"(\)", R"(\0)", "0"},
        // Decoding stops at a bad hex escape: nothing after it is met, and
        // a bad target leaves the replacement undecoded.
        {R"(\n\x4G\t)", R"(\r)", "n"},
        {R"(\xZZ)", R"(\n)", ""},
        {R"(\t)", R"(\n\x4)", "tn"},
        {R"(\t)", R"(\x)", "t"},
        {R"(\x0n\t)", "", ""},
        // After a good hex escape decoding goes on.
        {R"(\x41\t)", "", "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("target " + std::string(c.target) + " replacement " + std::string(c.replacement));
        EXPECT_EQ(noted_letters(c.target, c.replacement), c.letters);
    }
}

TEST(EscapeNotes, OneLineEach) {
    EXPECT_EQ(escape_notes(R"(\r\0)", R"(\n\t\r)"),
              "tvx: note: \\r is the letter r here; a carriage return is \\x0D\n"
              "tvx: note: \\0 is the letter 0 here; a zero byte is \\x00\n"
              "tvx: note: \\n is the letter n here; a line feed is \\x0A\n"
              "tvx: note: \\t is the letter t here; a tab is \\x09\n");
    EXPECT_EQ(escape_notes("plain", R"(\x0a)"), "");
}

}  // namespace
}  // namespace tvx::decode
