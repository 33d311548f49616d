// Which filespecs name a file the user meant to be there: those without a
// wildcard anywhere the search would take one.
#include "files/pattern_search.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace tvx::files {
namespace {

TEST(PatternSearch, IsLiteralFilespec) {
    const struct {
        std::string_view filespec;
        bool literal;
    } cases[] = {
        {"a.txt", true},
        {"A.TXT", true},
        {".profile", true},
        {"sub/a.txt", true},
        {"./a.txt", true},
        {"/etc/hosts", true},
        {"sub/", true},
        {"", true},
        {"*.txt", false},
        {"?.txt", false},
        {"a?", false},
        {"sub/*", false},
        // Only the name pattern holds wildcards: elsewhere they are
        // ordinary characters of a directory's name.
        {"s*b/a.txt", true},
        {"s?b/a.txt", true},
        {"*/a.txt", true},
        {"***/a.txt", true},
        {"a**/a.txt", true},
        {"**a/a.txt", true},
        // A `**` component searches a tree.
        {"**/Makefile", false},
        {"src/**/main.c", false},
        {"src/**/", false},
        {"a/b/**/c/d.txt", false},
        {"**", false},
        // Backslash and colon are ordinary characters.
        {"a\\*.txt", false},
        {"c:a.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filespec));
        EXPECT_EQ(is_literal_filespec(c.filespec), c.literal);
    }
}

}  // namespace
}  // namespace tvx::files
