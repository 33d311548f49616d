// Matching entry names against the name pattern of a file specification.
#include "search/name_pattern.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tvx::search {
namespace {

struct pattern_case {
    std::string_view pattern, name;
    bool matches;
};

const pattern_case pattern_cases[] = {
    // `*` matches any run, also none.
    {"*", "a.c", true},
    {"*", "Makefile", true},
    {"*", "x", true},
    {"**", "x", true},
    {"a*", "a", true},
    {"a*", "ba", false},
    {"*c", "abc", true},
    {"*c", "abcd", false},
    {"a*b*c", "aXbYc", true},
    {"a*b*c", "abc", true},
    {"a*b*c", "aXbY", false},
    {"*ab", "aab", true},
    {"*aab", "aaab", true},
    {"*a*", "banana", true},
    {"*x*", "banana", false},
    // `?` matches exactly one character.
    {"?", "a", true},
    {"?", "ab", false},
    {"??.c", "ab.c", true},
    {"??.c", "a.c", false},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"*?", "x", true},
    {"?*", "xyz", true},
    // `?` takes a whole UTF-8 character where the name holds a valid one.
    {"?.txt", "\xC3\xA9.txt", true},
    {"??.txt", "\xC3\xA9.txt", false},
    {"?", "\xC3\xA9", true},
    {"??", "\xC3\xA9", false},
    {"?", "\xE2\x82\xAC", true},
    {"???", "\xE2\x82\xAC", false},
    {"?", "\xF0\x9F\x98\x80", true},
    {"??", "\xF0\x9F\x98\x80", false},
    {"????", "\xF0\x9F\x98\x80", false},
    {"?", "\xF4\x8F\xBF\xBF", true},
    {"a?b", "a\xDF\xBF" "b", true},
    {"a??b", "a\xE0\xA0\x80\xC2\x80" "b", true},
    {"?\xC3\xA9?", "x\xC3\xA9\xC3\xA9", true},
    // Invalid sequences: each byte is a character of its own. Overlong
    // forms...
    {"??", "\xC0\x80", true},
    {"?", "\xC0\x80", false},
    {"??", "\xC1\xBF", true},
    {"???", "\xE0\x80\x80", true},
    {"???", "\xE0\x9F\xBF", true},
    {"?", "\xE0\x9F\xBF", false},
    {"????", "\xF0\x8F\xBF\xBF", true},
    {"?", "\xF0\x8F\xBF\xBF", false},
    // ...surrogates (the last code point before them is valid)...
    {"???", "\xED\xA0\x80", true},
    {"???", "\xED\xBF\xBF", true},
    {"?", "\xED\xA0\x80", false},
    {"?", "\xED\x9F\xBF", true},
    // ...beyond U+10FFFF, and leads that begin no sequence...
    {"????", "\xF4\x90\x80\x80", true},
    {"?", "\xF4\x90\x80\x80", false},
    {"????", "\xF5\x80\x80\x80", true},
    {"?", "\xFF", true},
    {"??", "\xFE\xFF", true},
    // ...lone continuation bytes and sequences cut short, by the end of
    // the name or by a byte that does not continue them.
    {"?", "\x80", true},
    {"??", "\x80\xBF", true},
    {"?", "\xC3", true},
    {"??", "\xE2\x82", true},
    {"?", "\xE2\x82", false},
    {"???", "\xF0\x9F\x98", true},
    {"??", "\xC3x", true},
    {"???", "\xE2\x82x", true},
    {"?x", "\xF0\x9F\x98x", false},
    {"???x", "\xF0\x9F\x98x", true},
    // `*` takes any run of bytes, even part of a character.
    {"*?", "\xC3\xA9", true},
    {"*??", "\xC3\xA9", false},
    {"a*?", "a\xF0\x9F\x98\x80", true},
    {"*?.txt", "ab\xC3\xA9.txt", true},
    {"*\xA9", "\xC3\xA9", true},
    {"\xC3*", "\xC3\xA9", true},
    {"*?*?", "\xC3\xA9", false},
    {"*?*?", "x\xC3\xA9", true},
    // Every other character is itself, ignoring ASCII case only.
    {"abc", "abc", true},
    {"abc", "abd", false},
    {"abc", "abcd", false},
    {"abcd", "abc", false},
    {"*.TXT", "a.txt", true},
    {"*.txt", "A.TXT", true},
    {"A.TXT", "a.Txt", true},
    {"*.c", "a.C", true},
    {"*.c", "a.cc", false},
    {"*.c*", "a.cc", true},
    {"\xE9", "\xC9", false},
    {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
    {"[ab]", "a", false},
    {"[ab]", "[AB]", true},
    // A pattern ending in `.*` also matches the name without that dot and
    // extension.
    {"*.*", "Makefile", true},
    {"*.*", "a.c", true},
    {"*.*", "a.b.c", true},
    {"*.*", "a.", true},
    {"README.*", "README", true},
    {"readme.*", "README", true},
    {"README.*", "readme", true},
    {"README.*", "README.md", true},
    {"README.*", "README2", false},
    {"README.*", "READMEx.md", false},
    {"?.*", "a", true},
    {"?.*", "ab", false},
    {"a.*", "a.b.c", true},
    // A pattern ending in a single `.` matches only names without a dot.
    {"*.", "Makefile", true},
    {"*.", "a.c", false},
    {"*.", "a.", false},
    {"Makefile.", "Makefile", true},
    {"MAKEFILE.", "Makefile", true},
    {"Makefile.", "Makefile.am", false},
    {"?.", "a", true},
    {"?.", "ab", false},
    // An empty pattern matches nothing.
    {"", "a", false},
    {"", "", false},
    // Backslash and colon are ordinary characters.
    {"a\\b", "a\\b", true},
    {"a\\b", "ab", false},
    {"a\\b", "a/b", false},
    {"\\*", "\\anything", true},
    {"\\*", "x", false},
    {"*\\*", "x\\y", true},
    {"c:*", "c:foo", true},
    {"C:*", "c:foo", true},
    {"c:*", "foo", false},
    {"*:*", "a:b", true},
    {"*:*", "ab", false},
};

TEST(NamePattern, Matches) {
    for (const auto& c : pattern_cases) {
        SCOPED_TRACE("pattern \"" + std::string(c.pattern) + "\" name \"" + std::string(c.name) + "\"");
        EXPECT_EQ(matches_name_pattern(c.pattern, c.name), c.matches);
    }
}

// Names longer than a directory entry can be still match by the same rule.
TEST(NamePattern, LongNames) {
    const std::string long_name = std::string(300, 'a') + "\xC3\xA9.txt";
    EXPECT_TRUE(matches_name_pattern("*?.TXT", long_name));
    EXPECT_TRUE(matches_name_pattern("a*a?.txt", long_name));
    EXPECT_FALSE(matches_name_pattern("*??.txt", "\xC3\xA9.txt"));
    EXPECT_TRUE(matches_name_pattern(std::string(300, '?') + "?.txt", long_name));
    EXPECT_FALSE(matches_name_pattern(std::string(300, '?') + "??.txt", long_name));
    EXPECT_FALSE(matches_name_pattern("*b*", long_name));
}

TEST(NamePattern, HasWildcards) {
    const struct {
        std::string_view pattern;
        bool wild;
    } cases[] = {
        {"*", true},   {"a?", true},    {"*.c", true}, {"abc", false}, {"", false},
        {"a\\b", false}, {"[a]", false}, {"c:x", false}, {"a.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern));
        EXPECT_EQ(has_wildcards(c.pattern), c.wild);
    }
}

}  // namespace
}  // namespace tvx::search
