// One file's rewrite as a type, in process, over real files in a temporary
// directory: each step in order from the open to the commit, the state of
// its work file after each, the failures that a real directory can cause,
// and what the destructor leaves of the work file in every state.
#include "rewrite/file_rewrite.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/fast_pass.hpp"
#include "support/temp_dir.hpp"

namespace tvx::rewrite {
namespace {

using namespace std::string_literals;

// The events of a pass that makes the work file at the first occurrence,
// as the program does, and remembers what failed.
struct making_events {
    file_rewrite& file;
    platform::temp_name_drawer& drawer;
    bool named = false;  // make it under its name
    int error = 0;
    bool made = false;

    void occurrence_found() {
        if (made) return;
        made = true;
        if ((error = file.check_update()) != 0) return;
        file.draw_temp_names(drawer);
        if (named) {
            error = file.make_named_work_file();
            return;
        }
        file_rewrite::made m = file.make_unnamed_work_file();
        error = m.needs_name ? file.make_named_work_file() : m.error;
    }
    void announce() {}
};

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class FileRewrite : public ::testing::Test {
protected:
    FileRewrite() {
        EXPECT_EQ(dir_->open(dir_path_.path()), 0);
        in_.assign(4096, 0);
        out_.assign(4096, 0);
    }

    // The rewrite of `name`, opened and in process.
    file_rewrite opened(const std::string& name) {
        file_rewrite file(dir_, name, names_of_found("", name));
        EXPECT_EQ(file.open(), 0);
        file.start_reading({in_, out_}, nullptr, nullptr);
        return file;
    }

    // Runs the pass over the file; the work file is made at the first
    // occurrence. Returns the occurrences; the events' error in `error`.
    std::uint64_t pass(file_rewrite& file, const std::string& target, const std::string& replacement,
                       int& error, bool named = false) {
        const engine::replacement_rule rule{target, replacement, false};
        making_events events{file, drawer_, named};
        engine::pass_result result = engine::replace_stream(file.input(), file.work(), rule, events);
        error = events.error;
        EXPECT_EQ(result.stopped, engine::failure::none);
        return result.match_count;
    }

    // From a complete pass to the commit, each step as the program takes it.
    commit_result commit_all(file_rewrite& file) {
        EXPECT_EQ(file.finish(), 0);
        EXPECT_EQ(file.make_durable(), 0);
        EXPECT_EQ(file.name_work_file(), 0);
        EXPECT_EQ(file.close_streams(pending::write), 0);
        return file.commit();
    }

    ino_t inode_of(const std::string& name) const {
        struct stat st {};
        EXPECT_EQ(lstat((dir_path_ / name).c_str(), &st), 0);
        return st.st_ino;
    }

    test::temp_dir dir_path_;
    std::shared_ptr<platform::directory> dir_ = std::make_shared<platform::directory>();
    platform::temp_name_drawer drawer_;
    std::vector<unsigned char> in_, out_;
};

TEST_F(FileRewrite, EachStepFromTheOpenToTheCommit) {
    dir_path_.write_file("f.txt", "a needle, a needle", 0640);
    const ino_t before = inode_of("f.txt");
    file_rewrite file = opened("f.txt");
    EXPECT_EQ(file.state(), work_state::none);
    EXPECT_EQ(file.names().orig_name, "f.txt");

    int error = -1;
    EXPECT_EQ(pass(file, "needle", "pin", error), 2u);
    ASSERT_EQ(error, 0);
    // Made without a name: nothing new in the directory yet.
    EXPECT_EQ(file.state(), work_state::unnamed);
    EXPECT_EQ(dir_path_.entries(), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(file.names().work_name, file.names().work_tmp_name);

    ASSERT_EQ(file.finish(), 0);
    ASSERT_EQ(file.make_durable(), 0);
    ASSERT_EQ(file.name_work_file(), 0);
    EXPECT_EQ(file.state(), work_state::linked);
    EXPECT_EQ(dir_path_.entries(), sorted({"f.txt", file.names().work_tmp_name}));
    EXPECT_EQ(dir_path_.read_file(file.names().work_tmp_name), "a pin, a pin");
    ASSERT_EQ(file.close_streams(pending::write), 0);

    commit_result result = file.commit();
    EXPECT_TRUE(result.committed());
    EXPECT_EQ(file.state(), work_state::committed);
    EXPECT_EQ(dir_path_.read_file("f.txt"), "a pin, a pin");
    EXPECT_EQ(dir_path_.entries(), std::vector<std::string>{"f.txt"});
    EXPECT_NE(inode_of("f.txt"), before);
    struct stat st {};
    ASSERT_EQ(stat((dir_path_ / "f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileRewrite, WithoutAnOccurrenceTheFileIsOnlyRead) {
    for (const std::string& before : {"no needle here"s, ""s, "a\0b"s}) {
        SCOPED_TRACE(before);
        dir_path_.write_file("f.txt", before);
        const ino_t inode = inode_of("f.txt");
        file_rewrite file = opened("f.txt");
        int error = -1;
        EXPECT_EQ(pass(file, "pin", "x", error), 0u);
        EXPECT_EQ(file.state(), work_state::none);
        ASSERT_EQ(file.close_streams(pending::write), 0);
        // In process without a work file: nothing to remove, nothing to say.
        EXPECT_EQ(file.delete_work_file(), 0);
        file.leave_unchanged();
        // Done: a removal now finds nothing of this file.
        EXPECT_EQ(file.delete_work_file(), ENOENT);
        EXPECT_EQ(dir_path_.read_file("f.txt"), before);
        EXPECT_EQ(inode_of("f.txt"), inode);
        EXPECT_EQ(dir_path_.entries(), std::vector<std::string>{"f.txt"});
    }
}

TEST_F(FileRewrite, AWorkFileMadeUnderItsName) {
    dir_path_.write_file("f.txt", "xx");
    file_rewrite file = opened("f.txt");
    int error = -1;
    EXPECT_EQ(pass(file, "x", "yy", error, true), 2u);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(file.state(), work_state::named);
    EXPECT_EQ(dir_path_.entries(), sorted({"f.txt", file.names().work_tmp_name}));
    // Its name is its own already.
    EXPECT_TRUE(commit_all(file).committed());
    EXPECT_EQ(dir_path_.read_file("f.txt"), "yyyy");
    EXPECT_EQ(dir_path_.entries(), std::vector<std::string>{"f.txt"});
}

TEST_F(FileRewrite, TheOpenFails) {
    dir_path_.write_file("f.txt", "x");
    ASSERT_EQ(symlink("f.txt", (dir_path_ / "link").c_str()), 0);
    dir_path_.make_dir("d");
    ASSERT_EQ(mkfifo((dir_path_ / "fifo").c_str(), 0644), 0);
    const struct {
        const char* name;
        int error;
    } cases[] = {{"missing", ENOENT}, {"link", ELOOP}, {"d", EINVAL}, {"fifo", EINVAL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file_rewrite file(dir_, c.name, names_of_found("", c.name));
        EXPECT_EQ(file.open(), c.error);
        // Not in process: a removal finds nothing.
        EXPECT_EQ(file.delete_work_file(), ENOENT);
    }
}

TEST_F(FileRewrite, AFileThatGrantsWriteAccessToNobodyIsNotChanged) {
    dir_path_.write_file("f.txt", "needle", 0444);
    file_rewrite file = opened("f.txt");
    int error = 0;
    pass(file, "needle", "pin", error);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(file.state(), work_state::none);
}

TEST_F(FileRewrite, ADrawnNameTakenMeanwhileIsNeverReplaced) {
    dir_path_.write_file("f.txt", "needle");
    // Made under its name: someone else made the entry between the draw
    // and the create.
    {
        file_rewrite file = opened("f.txt");
        ASSERT_EQ(file.check_update(), 0);
        file.draw_temp_names(drawer_);
        dir_path_.write_file(file.names().work_tmp_name, "theirs");
        EXPECT_EQ(file.make_named_work_file(), EEXIST);
        EXPECT_EQ(file.state(), work_state::none);
        EXPECT_EQ(dir_path_.read_file(file.names().work_tmp_name), "theirs");
        ASSERT_EQ(unlink((dir_path_ / file.names().work_tmp_name).c_str()), 0);
    }
    // Unnamed: the entry came before the link.
    {
        file_rewrite file = opened("f.txt");
        int error = -1;
        pass(file, "needle", "pin", error);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(file.state(), work_state::unnamed);
        ASSERT_EQ(file.finish(), 0);
        ASSERT_EQ(file.make_durable(), 0);
        dir_path_.write_file(file.names().work_tmp_name, "theirs");
        EXPECT_EQ(file.name_work_file(), EEXIST);
        EXPECT_EQ(file.state(), work_state::unnamed);
        EXPECT_EQ(file.delete_work_file(), 0);
        EXPECT_EQ(dir_path_.read_file(file.names().work_tmp_name), "theirs");
    }
}

// The commit refuses a name that no longer stands for the file as it was
// read: bytes written in place, a newer file saved under the name, a link
// put there. The work file is left for the clean-up to delete, and the
// file's name keeps what it holds.
TEST_F(FileRewrite, TheCommitRefusesAFileThatChanged) {
    struct change {
        const char* name;
        void (*make)(const test::temp_dir& dir);
        std::string after;
    };
    const change changes[] = {
        {"appended",
         [](const test::temp_dir& dir) {
             int fd = ::open((dir / "f.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_EQ(::write(fd, "!", 1), 1);
             ::close(fd);
         },
         "needle!"},
        {"saved_anew",
         [](const test::temp_dir& dir) {
             dir.write_file("new", "newer");
             ASSERT_EQ(rename((dir / "new").c_str(), (dir / "f.txt").c_str()), 0);
         },
         "newer"},
        {"link_in_its_place",
         [](const test::temp_dir& dir) {
             dir.write_file("other", "other");
             ASSERT_EQ(unlink((dir / "f.txt").c_str()), 0);
             ASSERT_EQ(symlink("other", (dir / "f.txt").c_str()), 0);
         },
         "other"},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        dir_path_.write_file("f.txt", "needle");
        unlink((dir_path_ / "other").c_str());
        file_rewrite file = opened("f.txt");
        int error = -1;
        pass(file, "needle", "pin", error);
        ASSERT_EQ(error, 0);
        c.make(dir_path_);
        commit_result result = commit_all(file);
        EXPECT_EQ(result.failure, commit_failure::not_as_read);
        EXPECT_EQ(result.error, ESTALE);
        EXPECT_EQ(file.state(), work_state::linked);
        EXPECT_EQ(file.delete_work_file(), 0);
        EXPECT_EQ(dir_path_.read_file("f.txt"), c.after);
        // Still in process, without a work file now: nothing more to say.
        EXPECT_EQ(file.delete_work_file(), 0);
        unlink((dir_path_ / "f.txt").c_str());
        std::vector<std::string> left = dir_path_.entries();
        std::erase(left, "other");
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

// What a rewrite dropped in each state leaves of its work file: nothing,
// unless it took the file's name, or must stay on disk.
TEST_F(FileRewrite, TheDestructorDropsWhatIsNotCommitted) {
    struct drop_case {
        const char* name;
        work_state state;
        bool keep_on_disk = false;
    };
    const drop_case cases[] = {
        {"none", work_state::none},
        {"unnamed", work_state::unnamed},
        {"named", work_state::named},
        {"linked", work_state::linked},
        {"committed", work_state::committed},
        {"linked_kept_on_disk", work_state::linked, true},
    };
    for (const drop_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& entry : dir_path_.entries()) unlink((dir_path_ / entry).c_str());
        dir_path_.write_file("f.txt", "needle");
        std::string work_name;
        {
            file_rewrite file = opened("f.txt");
            if (c.state != work_state::none) {
                int error = -1;
                pass(file, "needle", "pin", error, c.state == work_state::named);
                ASSERT_EQ(error, 0);
                ASSERT_EQ(file.finish(), 0);
            }
            if (c.state == work_state::linked || c.state == work_state::committed) {
                ASSERT_EQ(file.make_durable(), 0);
                ASSERT_EQ(file.name_work_file(), 0);
            }
            if (c.state == work_state::committed) {
                ASSERT_EQ(file.close_streams(pending::write), 0);
                ASSERT_TRUE(file.commit().committed());
            }
            ASSERT_EQ(file.state(), c.state);
            if (c.keep_on_disk) file.keep_work_file_on_disk();
            work_name = file.names().work_tmp_name;
            // Moved, the rewrite's work file goes with it, once.
            file_rewrite moved(std::move(file));
            EXPECT_EQ(file.state(), work_state::none);
            EXPECT_EQ(moved.state(), c.keep_on_disk ? work_state::none : c.state);
        }
        std::vector<std::string> expected{"f.txt"};
        if (c.keep_on_disk) expected.push_back(work_name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir_path_.entries(), expected);
        EXPECT_EQ(dir_path_.read_file("f.txt"), c.state == work_state::committed ? "pin" : "needle");
    }
}

// The removal the stops make, in every state of the work file.
TEST_F(FileRewrite, DeleteWorkFileInEachState) {
    dir_path_.write_file("f.txt", "needle");
    file_rewrite file = opened("f.txt");
    EXPECT_EQ(file.delete_work_file(), 0);
    int error = -1;
    pass(file, "needle", "pin", error, true);
    ASSERT_EQ(file.state(), work_state::named);
    EXPECT_EQ(file.delete_work_file(), 0);
    EXPECT_EQ(file.state(), work_state::none);
    EXPECT_EQ(dir_path_.entries(), std::vector<std::string>{"f.txt"});
    // Gone already: in process, without a work file, nothing to say.
    EXPECT_EQ(file.delete_work_file(), 0);
}

}  // namespace
}  // namespace tvx::rewrite
