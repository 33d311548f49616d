// Matching entry names against the name pattern of a file specification.
#include "files/name_pattern.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tvx::files {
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
}  // namespace tvx::files
