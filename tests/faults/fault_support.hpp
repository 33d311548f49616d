// What the fault tests add to the end-to-end runner: the fault shim
// preloaded into tvx with its rules, a small private disk that really runs
// full, and a watch on the shim's announcements that sends signals at the
// exact call a row names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "e2e_runner.hpp"
#include "nobody.hpp"
#include "shim_support.hpp"

namespace tvx::faults {

using e2e::announcement;
using e2e::shim_env;

// A tmpfs of `pages` pages of 4096 bytes (and at most `inodes` entries,
// when given) that the runner's fresh directories are made on while the
// object lives. It is mounted in a mount namespace of this test process
// alone, so nothing outside sees it.
class small_disk {
public:
    static constexpr std::size_t page = 4096;

    // Why this machine cannot give such a disk, or nothing when it can.
    static std::optional<std::string> refusal();

    explicit small_disk(std::size_t pages, std::size_t inodes = 0);
    ~small_disk();
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;

    // Empty, or why the disk could not be made.
    const std::string& failure() const { return failure_; }

private:
    std::string mount_point_;
    std::optional<std::string> saved_tmpdir_;
    bool mounted_ = false;
    std::string failure_;
};

// What the watch does when the shim announces `call`: it runs `act` on the
// call's path (made absolute from the program's working directory), sends
// `signals` to the program, in this order, and then lets the call go on (a
// `slow` rule whose wait a signal must cut short needs `release` false).
struct gate_step {
    std::string call;
    std::vector<int> signals{};
    bool release = true;
    std::function<void(const std::string& path)> act{};
};

// The shim's gate answering its announcements with the row's steps.
class shim_watch {
public:
    explicit shim_watch(std::vector<gate_step> steps);
    shim_watch(const shim_watch&) = delete;
    shim_watch& operator=(const shim_watch&) = delete;

    // The variables that point the shim at the two pipes.
    std::vector<std::string> env() const { return gate_.env(); }

    // Ends the watch once the program has ended; every announcement, in
    // the order they came.
    std::vector<announcement> finish() { return gate_.finish(); }

private:
    void answer(e2e::shim_gate& gate, const announcement& a);

    std::vector<gate_step> steps_;
    std::vector<bool> done_;
    e2e::shim_gate gate_;
};

// A row run under the shim with its steps, as the fault tests' tables give
// them: the run's output, status and files are checked, each step must
// have been reached, and each file named in `kept` must be untouched.
struct watched_row {
    std::string name;
    std::vector<e2e::entry> files_before;
    std::vector<std::string> args;
    std::string rules;
    std::vector<gate_step> steps;
    std::string expected_stdout;
    e2e::exit_expectation expected_exit = e2e::exits_with(1);
    std::vector<e2e::entry> files_after;
    std::vector<std::string> kept;
};

// What the run gave, for the checks a table adds; `checked` is false when
// the row was skipped or already failed fatally.
struct watched_run {
    e2e::run_result result;
    std::vector<announcement> seen;
    bool checked = false;
};

watched_run run_watched_row(const watched_row& row);

using e2e::as_nobody;
using e2e::nobody;
using e2e::nobody_cannot_reach;
using e2e::nogroup;

// Sets every file's time stamps in `dir` to one fixed moment long ago, so
// that a file that keeps them was certainly not rewritten.
void age_files(const std::filesystem::path& dir);

// The expectation for every entry named in `kept`: it is the same inode
// with the same modification time as before the run.
void expect_untouched(const e2e::run_result& result, const std::vector<std::string>& kept);

// The expectation that each temporary file left after the run is named in
// the program's output, by its real name.
void expect_leftovers_named(const e2e::run_result& result);

}  // namespace tvx::faults
