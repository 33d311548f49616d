// Temporary names for the work file and the backup name.
#include "platform/temp_names.hpp"

#include <set>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace tvx::platform {
namespace {

// TVX, five letters or digits, .TMP: twelve characters.
bool has_temp_form(const std::string& name) {
    if (name.size() != 12 || name.substr(0, 3) != "TVX" || name.substr(8) != ".TMP") return false;
    for (std::size_t i = 3; i < 8; ++i) {
        char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The directory held open, as the search holds it.
class held_directory {
public:
    explicit held_directory(const std::string& path) : fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~held_directory() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

TEST(TempNames, Form) {
    temp_name_drawer drawer;
    test::temp_dir dir;
    held_directory held(dir.path());
    std::set<std::string> drawn;
    for (int i = 0; i < 500; ++i) {
        std::string name = drawer.draw(held.fd(), {});
        SCOPED_TRACE(name);
        EXPECT_TRUE(has_temp_form(name));
        drawn.insert(name);
    }
    // The five characters are drawn, not fixed.
    EXPECT_GT(drawn.size(), 490u);
}

TEST(TempNames, DiffersFromTheOther) {
    temp_name_drawer drawer;
    test::temp_dir dir;
    held_directory held(dir.path());
    std::string other = drawer.draw(held.fd(), {});
    for (int i = 0; i < 2'000; ++i) {
        std::string name = drawer.draw(held.fd(), other);
        ASSERT_NE(name, other);
        ASSERT_TRUE(has_temp_form(name));
        other = name;
    }
}

// Each name drawn is taken at once by an entry of some kind, so the
// directory fills with entries the later draws must avoid.
TEST(TempNames, NamesNoExistingEntry) {
    temp_name_drawer drawer;
    test::temp_dir dir;
    dir.make_dir("sub");
    for (const std::string& prefix : {dir.path() + "/", dir.path() + "/sub/"}) {
        held_directory held(prefix);
        for (int i = 0; i < 400; ++i) {
            std::string name = drawer.draw(held.fd(), {});
            std::string path = prefix + name;
            SCOPED_TRACE(path);
            ASSERT_FALSE(exists(path));
            switch (i % 4) {
            case 0: test::temp_dir::write_file_at(path, ""); break;
            case 1: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
            case 2: ASSERT_EQ(symlink("missing", path.c_str()), 0); break;
            case 3: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
            }
        }
    }
    EXPECT_EQ(dir.entries().size(), 401u);
    EXPECT_EQ(dir.entries("sub").size(), 400u);
}

TEST(TempNames, CurrentDirectory) {
    temp_name_drawer drawer;
    test::temp_dir dir;
    test::scoped_chdir here(dir.path());
    held_directory held(".");
    for (int i = 0; i < 200; ++i) {
        std::string name = drawer.draw(held.fd(), {});
        ASSERT_TRUE(has_temp_form(name));
        ASSERT_FALSE(exists(name));
        test::temp_dir::write_file_at(name, "");
    }
    EXPECT_EQ(dir.entries().size(), 200u);
}

}  // namespace
}  // namespace tvx::platform
