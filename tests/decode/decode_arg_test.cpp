// Decoding the target and replacement arguments: plain characters, the
// three kinds of backslash escape, hex values and the bad-hex cases.
#include "decode/decode_arg.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tvx::decode {
namespace {

using namespace std::string_literals;

// Shows bytes as hex, so that a failure names every byte.
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

struct decode_case {
    std::string_view arg;  // as typed (raw string: every backslash is one)
    std::string bytes;
};

const decode_case decode_cases[] = {
    // The decoding table, row by row.
    {"abc", "\x61\x62\x63"s},
    {R"(\\x41)", "\x5C\x78\x34\x31"s},
    {R"(\\\x41)", "\x5C\x41"s},
    {R"(\q)", "\x71"s},
    {R"(\n)", "\x6E"s},
    {R"(abc\)", "\x61\x62\x63\x00"s},
    {R"(\X4f)", "\x4F"s},
    {R"(\x00)", "\x00"s},
    {R"(\x41\x42)", "\x41\x42"s},
    {R"(\x412)", "\x41\x32"s},
    {R"(\x09\x20)", "\x09\x20"s},
    {"\x04", "\x04"s},
    {"", ""s},
    // Around them.
    {R"(\)", "\x00"s},
    {R"(\\)", "\x5C"s},
    {R"(\\\\)", "\x5C\x5C"s},
    {R"(\\\)", "\x5C\x00"s},
    {R"(\xff\xFF\xfF)", "\xFF\xFF\xFF"s},
    {R"(\xaB\xC0\x7e)", "\xAB\xC0\x7E"s},
    {R"(\x04)", "\x04"s},
    {R"(a\x20b)", "\x61\x20\x62"s},
    {R"(\r\t\0\a)", "\x72\x74\x30\x61"s},
    {R"(\ )", "\x20"s},
    {R"(\")", "\x22"s},
    {R"(\Y\z)", "\x59\x7A"s},
    {R"(\\xZZ)", "\x5C\x78\x5A\x5A"s},
    {R"(\x5C\x41)", "\x5C\x41"s},
    {R"(\x5cx41)", "\x5C\x78\x34\x31"s},
    {"\xC3\xA9", "\xC3\xA9"s},
    {"\\\xE9", "\xE9"s},
    {"  two  blanks  ", "\x20\x20\x74\x77\x6F\x20\x20\x62\x6C\x61\x6E\x6B\x73\x20\x20"s},
};

TEST(DecodeArg, Table) {
    for (const auto& c : decode_cases) {
        SCOPED_TRACE("argument: " + std::string(c.arg));
        decoded d = decode_arg(c.arg);
        EXPECT_FALSE(d.bad.has_value());
        EXPECT_EQ(hex(d.bytes), hex(c.bytes));
        EXPECT_EQ(d.bytes.size(), c.bytes.size());
    }
}

struct hex_pair_case {
    char high, low;
    int value;
};

const hex_pair_case hex_pair_cases[] = {
    {'0', '0', 0x00}, {'0', '9', 0x09}, {'4', '1', 0x41}, {'9', '9', 0x99},
    {'A', '0', 0xA0}, {'a', '0', 0xA0}, {'f', 'F', 0xFF}, {'F', 'f', 0xFF},
    {'1', 'e', 0x1E}, {'C', 'b', 0xCB},
    // Just outside the digit ranges, on either side of each.
    {'/', '0', -1}, {':', '0', -1}, {'@', '0', -1}, {'G', '0', -1},
    {'`', '0', -1}, {'g', '0', -1}, {'0', '/', -1}, {'0', ':', -1},
    {'0', '@', -1}, {'0', 'G', -1}, {'0', '`', -1}, {'0', 'g', -1},
    // A missing character is the zero byte; blanks, x and high bytes are
    // no digits.
    {'\0', '0', -1}, {'0', '\0', -1}, {'\0', '\0', -1}, {' ', '1', -1},
    {'x', '1', -1}, {'\xC1', '0', -1}, {'0', '\xE1', -1}, {'\xFF', '\xFF', -1},
};

TEST(HexPairValue, Table) {
    for (const auto& c : hex_pair_cases) {
        SCOPED_TRACE("characters: " + hex(std::string{c.high, c.low}));
        EXPECT_EQ(hex_pair_value(c.high, c.low), c.value);
    }
}

struct bad_hex_case {
    std::string_view arg;
    char first, second;  // as typed; a zero byte where the argument ended
};

const bad_hex_case bad_hex_cases[] = {
    {R"(\x4)", '4', '\0'},
    {R"(\x)", '\0', '\0'},
    {R"(\X)", '\0', '\0'},
    {R"(\x4G)", '4', 'G'},
    {R"(\xg1)", 'g', '1'},
    {R"(\XG1)", 'G', '1'},
    {R"(\x4g)", '4', 'g'},
    {R"(\xa)", 'a', '\0'},
    {R"(\x 1)", ' ', '1'},
    {R"(\x-1)", '-', '1'},
    {R"(\x\x41)", '\\', 'x'},
    {R"(\\\x)", '\0', '\0'},
    {R"(ab\x41\xz9)", 'z', '9'},
    {R"(\x41\x4)", '4', '\0'},
    // The first bad escape is the one reported.
    {R"(\xqq\xrr)", 'q', 'q'},
};

TEST(DecodeArg, BadHexKeepsTheCharactersAsTyped) {
    for (const auto& c : bad_hex_cases) {
        SCOPED_TRACE("argument: " + std::string(c.arg));
        decoded d = decode_arg(c.arg);
        ASSERT_TRUE(d.bad.has_value());
        EXPECT_EQ(hex(std::string{d.bad->first, d.bad->second}), hex(std::string{c.first, c.second}));
    }
}

TEST(DecodeArg, BadHexReadsNothingPastTheArgument) {
    // The argument is the first bytes of a longer buffer: the hex digits
    // that follow it in memory must not be taken.
    const std::string buffer = R"(\x41)";
    for (std::size_t length : {2u, 3u}) {
        SCOPED_TRACE(length);
        decoded d = decode_arg(std::string_view(buffer).substr(0, length));
        ASSERT_TRUE(d.bad.has_value());
        EXPECT_EQ(d.bad->second, '\0');
        EXPECT_EQ(d.bad->first, length == 2 ? '\0' : '4');
    }
}

struct long_case {
    std::string name, arg, bytes;
};

TEST(DecodeArg, NoLengthLimit) {
    std::string escapes;
    for (int i = 0; i < 2'500; ++i) escapes += R"(\x41)";
    const long_case cases[] = {
        {"plain", std::string(10'000, 'a'), std::string(10'000, 'a')},
        {"escapes", escapes, std::string(2'500, 'A')},
        {"trailing_backslash", std::string(9'999, 'z') + "\\", std::string(9'999, 'z') + "\0"s},
        {"escaped_backslashes", std::string(10'000, '\\'), std::string(5'000, '\\')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.arg.size(), 10'000u);
        decoded d = decode_arg(c.arg);
        EXPECT_FALSE(d.bad.has_value());
        EXPECT_EQ(d.bytes.size(), c.bytes.size());
        EXPECT_TRUE(d.bytes == c.bytes);
    }

    decoded bad_at_end = decode_arg(std::string(9'996, 'a') + R"(\x4G)");
    ASSERT_TRUE(bad_at_end.bad.has_value());
    EXPECT_EQ(bad_at_end.bad->first, '4');
    EXPECT_EQ(bad_at_end.bad->second, 'G');
}

}  // namespace
}  // namespace tvx::decode
