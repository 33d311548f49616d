// The walk below a `**`: which directories' files it searches for each
// shape of the directory part after the start, in which order, and that
// each file comes once however many ways the components lead to it.
#include "search/tree_walk.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::search {
namespace {

constexpr found a_file = found::file;
constexpr found no_file = found::nothing;

using paths = std::vector<std::string>;

// Every directory of the tree holds one .c file named after its path, so
// a found file tells which directory was searched.
const paths tree_dirs = {"a", "a/b", "a/b/b", "a/b/b/c", "a/b/c", "a/x", "a/x/b", "a/x/b/c", "b", "b/c"};

class TreeWalk : public ::testing::Test {
protected:
    TreeWalk() : here_(dir_.path()) {
        dir_.write_file("r.c", "x");
        for (const std::string& d : tree_dirs) {
            dir_.make_dir(d);
            std::string name = d;
            std::erase(name, '/');
            dir_.write_file(d + "/" + name + ".c", "x");
        }
    }

    // Every file the walk yields, as its prefix and name.
    paths walk_all(const std::string& start, const paths& below, const std::string& pattern) {
        paths found;
        if (walk_.start(start, below, pattern) != a_file) return found;
        do found.push_back(walk_.prefix() + walk_.name());
        while (walk_.next() == a_file);
        EXPECT_EQ(walk_.next(), no_file);
        return found;
    }

    test::temp_dir dir_;
    test::scoped_chdir here_;
    tree_walk walk_;
};

struct walk_case {
    std::string name;
    std::string start;
    paths below;
    paths found;
};

TEST_F(TreeWalk, DirectoryPartsBelowTheStart) {
    const walk_case cases[] = {
        {.name = "everything_in_walk_order",
         .start = "",
         .below = {"**"},
         .found = {"r.c", "a/a.c", "a/b/ab.c", "a/b/b/abb.c", "a/b/b/c/abbc.c", "a/b/c/abc.c", "a/x/ax.c",
                   "a/x/b/axb.c", "a/x/b/c/axbc.c", "b/b.c", "b/c/bc.c"}},
        {.name = "ending_in_a_name",
         .start = "",
         .below = {"**", "b"},
         .found = {"a/b/ab.c", "a/b/b/abb.c", "a/x/b/axb.c", "b/b.c"}},
        // The first b of a/b/b/c does not lead to c: the `**` has to take
        // it.
        {.name = "two_names_after_the_star",
         .start = "",
         .below = {"**", "b", "c"},
         .found = {"a/b/b/c/abbc.c", "a/b/c/abc.c", "a/x/b/c/axbc.c", "b/c/bc.c"}},
        {.name = "name_then_star",
         .start = "",
         .below = {"b", "**"},
         .found = {"b/b.c", "b/c/bc.c"}},
        // a/b/b/c matches with either b: it is searched once.
        {.name = "two_stars",
         .start = "a/",
         .below = {"**", "b", "**", "c"},
         .found = {"a/b/b/c/abbc.c", "a/b/c/abc.c", "a/x/b/c/axbc.c"}},
        {.name = "stars_side_by_side",
         .start = "a/b/",
         .below = {"**", "**"},
         .found = {"a/b/ab.c", "a/b/b/abb.c", "a/b/b/c/abbc.c", "a/b/c/abc.c"}},
        {.name = "components_tell_case", .start = "a/", .below = {"**", "B"}, .found = {}},
        {.name = "no_such_directory_below", .start = "", .below = {"**", "q"}, .found = {}},
        {.name = "no_such_start", .start = "q/", .below = {"**"}, .found = {}},
        {.name = "start_as_typed",
         .start = "./a//x/",
         .below = {"**"},
         .found = {"./a//x/ax.c", "./a//x/b/axb.c", "./a//x/b/c/axbc.c"}},
    };
    for (const walk_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk_all(c.start, c.below, "*.c"), c.found);
    }
}

TEST_F(TreeWalk, NamePatternInEachDirectory) {
    dir_.write_file("a/b/Upper.C", "x");
    dir_.write_file("a/b/.hidden.c", "x");
    EXPECT_EQ(walk_all("a/b/", {"**"}, "*C.C"), (paths{"a/b/b/c/abbc.c", "a/b/c/abc.c"}));
    EXPECT_EQ(walk_all("a/", {"**", "b"}, "U*"), (paths{"a/b/Upper.C"}));
    EXPECT_EQ(walk_all("", {"**"}, "BC.C"), (paths{"b/c/bc.c"}));
    EXPECT_EQ(walk_all("", {"**"}, ".hidden.c"), (paths{"a/b/.hidden.c"}));
    // A name typed in full whose exact entry is no file finds nothing in
    // that directory: the entry hides the names that differ in case.
    ASSERT_EQ(symlink("ax.c", "a/x/AX.C"), 0);
    dir_.make_dir("b/c/BC.C");
    EXPECT_EQ(walk_all("", {"**"}, "AX.C"), paths{});
    EXPECT_EQ(walk_all("", {"**"}, "BC.C"), paths{});
    EXPECT_EQ(walk_all("", {"**"}, ""), paths{});
}

// Links and hidden directories are never entered, so a link back up the
// tree cannot make the walk go round.
TEST_F(TreeWalk, LinksAndHiddenDirectoriesAreNotEntered) {
    ASSERT_EQ(symlink("..", "a/x/up"), 0);
    ASSERT_EQ(symlink("a", "to_a"), 0);
    dir_.make_dir("b/.git");
    dir_.write_file("b/.git/git.c", "x");
    EXPECT_EQ(walk_all("", {"**"}, "*.c"),
              (paths{"r.c", "a/a.c", "a/b/ab.c", "a/b/b/abb.c", "a/b/b/c/abbc.c", "a/b/c/abc.c", "a/x/ax.c",
                     "a/x/b/axb.c", "a/x/b/c/axbc.c", "b/b.c", "b/c/bc.c"}));
    // A link typed as the start is followed: the user named it.
    EXPECT_EQ(walk_all("to_a/x/", {"**"}, "*.c"), (paths{"to_a/x/ax.c", "to_a/x/b/axb.c", "to_a/x/b/c/axbc.c"}));
}

}  // namespace
}  // namespace tvx::search
