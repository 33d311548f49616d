// Break requests that race the program on purpose, over a file large
// enough that no run finishes first: `timeout -s TERM`, which signals the
// program and then its whole group, at many moments from before the
// program has started to deep inside the work file; and two requests sent
// right after one another. Whatever the moment, no work file is left, the
// file is untouched, and the break's lines are printed wherever the
// program got far enough to print anything.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "fault_support.hpp"

namespace tvx::faults {
namespace {

// A sparse file of 512 MiB whose only occurrence is its first byte: the
// whole of it goes through the work file, which takes far longer to
// write and sync than any duration below.
constexpr off_t big_size = 512LL << 20;

class big_file {
public:
    big_file() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tvx-big-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            failure_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        dir_ = pattern;
        path_ = dir_ + "/big.txt";
        make();
    }
    ~big_file() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    big_file(const big_file&) = delete;
    big_file& operator=(const big_file&) = delete;

    // (Re)writes the file: "a", then holes.
    void make() {
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "a", 1) != 1 || ::ftruncate(fd, big_size) != 0) {
            failure_ = std::string("cannot make ") + path_ + ": " + std::strerror(errno);
        }
        if (fd >= 0) ::close(fd);
        ::stat(path_.c_str(), &made_);
    }

    const std::string& failure() const { return failure_; }
    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

    // Every entry of its directory but the file itself.
    std::vector<std::string> strangers() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            if (e.path().filename() != "big.txt") found.push_back(e.path().filename().string());
        }
        return found;
    }

    // True when the file is the one made, as made.
    bool untouched() const {
        struct stat now {};
        if (::stat(path_.c_str(), &now) != 0) return false;
        return now.st_ino == made_.st_ino && now.st_size == made_.st_size &&
               now.st_mtim.tv_sec == made_.st_mtim.tv_sec && now.st_mtim.tv_nsec == made_.st_mtim.tv_nsec &&
               first_byte() == 'a';
    }

    char first_byte() const {
        char c = 0;
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (::read(fd, &c, 1) != 1) c = 0;
            ::close(fd);
        }
        return c;
    }

private:
    std::string dir_, path_, failure_;
    struct stat made_ {};
};

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The lines of a run over the big file, spelled out.
struct lines_of {
    std::string processing, announcement, summary_done, summary_none;
    explicit lines_of(const big_file& big) {
        processing = "\nProcessing file pattern < " + upper(big.path()) + " >.";
        announcement = "\nReplacing << a >> with << b >> in << " + big.path() + " >>";
        summary_done = "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < " +
                       upper(big.path()) + " >.\n";
        summary_none = "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < " +
                       upper(big.path()) + " >.\n";
    }

    std::string clean() const { return processing + announcement + " 1 TIME" + summary_done; }

    // `deleted`: the work name that a removal finding no work file shows.
    std::string broken_off(const std::string& head, const std::optional<std::string>& deleted,
                           const std::string& file) const {
        std::string out = head;
        if (deleted) out += "\n\nERROR: << No such file or directory >> deleting work file: " + *deleted + ".\n\n";
        return out + "\nProgram terminated by user.\n\nFILE: " + file + " was in process but un-modified.\n\n" +
               summary_none;
    }

    // Every output of a run broken off by a request: after nothing, after
    // the pattern's line, or after the file's announcement; before the
    // file is open the removal of a work file finds none and says so.
    std::set<std::string> broken_off_outputs(const big_file& big) const {
        std::set<std::string> outputs;
        for (const std::string& head : {std::string(), processing}) {
            // A removal that finds no work file names the directory part
            // alone: none before the search, the file's once it is found.
            for (const std::optional<std::string>& deleted :
                 {std::optional<std::string>(), std::optional<std::string>(""), std::optional(big.dir() + "/")}) {
                for (const std::string& file : {std::string(), big.path()}) {
                    outputs.insert(broken_off(head, deleted, file));
                }
            }
        }
        outputs.insert(broken_off(processing + announcement, std::nullopt, big.path()));
        return outputs;
    }
};

TEST(BreakRaces, TimeoutAtEveryMoment) {
    if (auto why = missing_tool("timeout")) GTEST_SKIP() << *why;
    big_file big;
    ASSERT_TRUE(big.failure().empty()) << big.failure();
    lines_of lines(big);
    const std::set<std::string> allowed = lines.broken_off_outputs(big);
    // From before the program has started to well into the work file.
    const char* durations[] = {"0.001", "0.002", "0.005", "0.01", "0.02", "0.03", "0.05", "0.1", "0.15", "0.2"};
    int before_the_first_line = 0, broken_off = 0, finished = 0;
    for (int run = 0; run < 20; ++run) {
        const char* duration = durations[run % 10];
        SCOPED_TRACE(std::string("timeout ") + duration + ", run " + std::to_string(run + 1));
        e2e::run_result result = e2e::run_row({
            .name = "timeout",
            .args = {"a", "b", big.path()},
            .stdin_from = e2e::stdin_source::dev_null,
            .launcher = {"timeout", "-s", "TERM", duration},
        });
        ASSERT_TRUE(result.failure.empty()) << result.failure;
        EXPECT_TRUE(big.strangers().empty()) << "left beside the file: " << big.strangers().front();
        if (result.how_it_ended() == "exit 0") {
            // The run beat the clock: then it is a whole, clean run.
            EXPECT_EQ(result.raw_stdout, lines.clean());
            EXPECT_EQ(big.first_byte(), 'b');
            ++finished;
            big.make();
            continue;
        }
        EXPECT_EQ(result.how_it_ended(), "exit 124") << "timeout reports the end by its signal";
        EXPECT_TRUE(big.untouched()) << "the file was changed by a run that was broken off";
        if (result.raw_stdout.empty()) {
            // Killed before the break handler was there: nothing was done.
            ++before_the_first_line;
        } else {
            EXPECT_TRUE(allowed.contains(result.raw_stdout)) << "output:\n" << result.raw_stdout;
            ++broken_off;
        }
        if (!big.untouched()) big.make();
    }
    std::cout << "timeout runs: " << before_the_first_line << " ended before the first line, " << broken_off
              << " broken off with their lines, " << finished << " finished first\n";
}

// Two requests one right after the other, as an impatient user or a
// supervisor sends them: the first decides, the second waits for the
// clean-up. The spacing is the stimulus itself, not a wait for the
// program.
TEST(BreakRaces, TwoRequestsInQuickSuccession) {
    big_file big;
    ASSERT_TRUE(big.failure().empty()) << big.failure();
    lines_of lines(big);
    const std::chrono::microseconds gaps[] = {std::chrono::microseconds(0), std::chrono::microseconds(100),
                                              std::chrono::microseconds(1000)};
    for (int run = 0; run < 21; ++run) {
        std::chrono::microseconds gap = gaps[run % 3];
        SCOPED_TRACE("SIGINT, then SIGTERM " + std::to_string(gap.count()) + " us later, run " +
                     std::to_string(run + 1));
        e2e::run_result result;
        e2e::check_row(
            {
                .name = "two_requests",
                .args = {"a", "b", big.path()},
                .stdin_from = e2e::stdin_source::dev_null,
                .triggers = {e2e::on_text(lines.announcement,
                                          [gap](e2e::child_control& c) {
                                              c.send_signal(SIGINT);
                                              if (gap.count() > 0) std::this_thread::sleep_for(gap);
                                              c.send_signal(SIGTERM);
                                          })},
                .expected_stdout = lines.broken_off(lines.processing + lines.announcement, std::nullopt, big.path()),
                .expected_exit = e2e::dies_by(SIGINT),
                .files_after = std::vector<e2e::entry>{},
            },
            &result);
        EXPECT_TRUE(big.strangers().empty()) << "left beside the file: " << big.strangers().front();
        EXPECT_TRUE(big.untouched()) << "the file was changed by a run that was broken off";
        if (!big.untouched()) big.make();
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace tvx::faults
