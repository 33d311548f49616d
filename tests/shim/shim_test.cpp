// The fault shim itself, preloaded into a small program with threads of its
// own (shim_probe): every thread's calls count, in one order; a thread held
// at a gate holds no other thread's calls; the gates open in the order they
// were announced; a signal still ends a slow wait that waits behind another
// thread's gate; and "%N" names one work file whatever thread calls on it,
// never a later file that its descriptor's number went to.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shim_support.hpp"

extern char** environ;

namespace {

namespace e2e = tvx::e2e;
using e2e::announcement;

struct probe_run {
    std::string output;
    int wait_status = -1;
    bool hung = false;
    std::vector<announcement> seen;
};

// What an answer to an announcement may do besides opening the gate: give
// the probe the line of input it waits for.
struct probe_input {
    int fd = -1;
    void send_word() const { (void)!::write(fd, "\n", 1); }
};

using answer_fn = std::function<void(e2e::shim_gate& gate, const probe_input& input, const announcement& a)>;

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string assignment(*e);
        std::string name = assignment.substr(0, assignment.find('='));
        bool overridden = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& x) { return x.starts_with(name + "="); });
        if (!overridden) env.push_back(std::move(assignment));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Runs the probe's `scene` in a fresh directory with the shim's `rules`,
// answering each announcement with `answer` (none: the gate is not
// opened). A probe that shows no progress for a minute is killed: a guard
// against a hanging suite, not a time assertion.
probe_run run_probe(const std::string& scene, const std::string& rules, answer_fn answer = {}) {
    probe_run run;
    std::string pattern = (std::filesystem::temp_directory_path() / "tvx-shim-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return run;
    }
    const std::filesystem::path dir = pattern;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    const probe_input input{in[1]};
    e2e::shim_gate gate([&](e2e::shim_gate& g, const announcement& a) {
        if (answer) answer(g, input, a);
    });
    std::vector<std::string> extra = e2e::shim_env(rules);
    for (std::string& e : gate.env()) extra.push_back(std::move(e));
    std::vector<std::string> env = environment_with(extra);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = SHIM_PROBE;
    std::string scene_arg = scene;
    char* argv[] = {program.data(), scene_arg.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn " << program << ": " << std::strerror(spawned);
        ::close(in[1]);
        ::close(out[0]);
        return run;
    }
    int quiet_seconds = 0;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        int ready = ::poll(&p, 1, 1000);
        if (ready == 0) {
            if (++quiet_seconds < 60) continue;
            run.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (ready < 0 && errno == EINTR) continue;
        char chunk[4096];
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        quiet_seconds = 0;
        run.output.append(chunk, static_cast<std::size_t>(n));
    }
    while (::waitpid(pid, &run.wait_status, 0) < 0 && errno == EINTR) {
    }
    ::close(in[1]);
    ::close(out[0]);
    run.seen = gate.finish();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return run;
}

bool exited_cleanly(const probe_run& run) { return WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0; }

std::vector<std::string> calls_of(const std::vector<announcement>& seen) {
    std::vector<std::string> calls;
    for (const announcement& a : seen) calls.push_back(a.call + " " + std::filesystem::path(a.name).filename().string());
    return calls;
}

// ---- counting across threads ----------------------------------------------

const std::string turns_ok = "main fsync m.txt: ok\nhelper fsync h.txt: ok\nmain fsync m.txt: ok\nhelper fsync h.txt: ok\n";

TEST(ShimThreads, CountsTheCallsOfEveryThreadInOneOrder) {
    // The main thread and a helper take turns: m, h, m, h.
    const struct {
        std::string rules, output;
    } rows[] = {
        {"", turns_ok},
        {"fsync:2:EIO",
         "main fsync m.txt: ok\nhelper fsync h.txt: Input/output error\nmain fsync m.txt: ok\nhelper fsync h.txt: ok\n"},
        {"fsync:3+:EIO",
         "main fsync m.txt: ok\nhelper fsync h.txt: ok\nmain fsync m.txt: Input/output error\n"
         "helper fsync h.txt: Input/output error\n"},
        {"fsync:2:EIO:h.txt",
         "main fsync m.txt: ok\nhelper fsync h.txt: ok\nmain fsync m.txt: ok\nhelper fsync h.txt: Input/output error\n"},
        {"fsync:2:EIO:m.txt",
         "main fsync m.txt: ok\nhelper fsync h.txt: ok\nmain fsync m.txt: Input/output error\nhelper fsync h.txt: ok\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rules);
        probe_run run = run_probe("turns", r.rules);
        EXPECT_TRUE(exited_cleanly(run)) << run.wait_status;
        EXPECT_EQ(run.output, r.output);
    }
}

TEST(ShimThreads, TellsEachCallsThread) {
    probe_run run = run_probe("turns", "fsync:1+:announce");
    ASSERT_TRUE(exited_cleanly(run)) << run.wait_status;
    EXPECT_EQ(run.output, turns_ok);
    ASSERT_EQ(calls_of(run.seen), (std::vector<std::string>{"fsync 1 m.txt", "fsync 2 h.txt", "fsync 3 m.txt",
                                                             "fsync 4 h.txt"}));
    EXPECT_TRUE(run.seen[0].on_main_thread());
    EXPECT_FALSE(run.seen[1].on_main_thread());
    EXPECT_TRUE(run.seen[2].on_main_thread());
    EXPECT_FALSE(run.seen[3].on_main_thread());
    EXPECT_EQ(run.seen[0].thread, run.seen[0].pid);
}

TEST(ShimThreads, CountsACrowdOfThreadsEachCallOnce) {
    // 8 threads look at one file 1000 times each, all at once: every look
    // gets its own number, and exactly the chosen ones fail.
    probe_run run = run_probe("crowd", "stat:1+:announce:c.txt;stat:777:EACCES:c.txt");
    ASSERT_TRUE(exited_cleanly(run)) << run.wait_status;
    EXPECT_EQ(run.output, "1 of 8000 looks failed\n");
    std::vector<std::string> numbers;
    std::set<long> threads;
    for (const announcement& a : run.seen) {
        numbers.push_back(a.call);
        threads.insert(a.thread);
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> expected;
    for (int n = 1; n <= 8000; ++n) expected.push_back("stat " + std::to_string(n));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(threads.size(), 8u);

    probe_run later = run_probe("crowd", "stat:1001+:EIO:c.txt");
    EXPECT_TRUE(exited_cleanly(later)) << later.wait_status;
    EXPECT_EQ(later.output, "7000 of 8000 looks failed\n");
}

// ---- gates across threads ---------------------------------------------------

TEST(ShimThreads, AGateHoldsItsOwnThreadAlone) {
    // The helper waits at the gate; the main thread, told to go on only
    // then, makes its calls meanwhile; the gate opens after the last.
    std::vector<std::string> order;
    probe_run run = run_probe("gate", "fsync:1:gate:h.txt;stat:1+:announce:m.txt",
                              [&](e2e::shim_gate& gate, const probe_input& input, const announcement& a) {
                                  order.push_back(a.call + (a.on_main_thread() ? " main" : " helper"));
                                  if (a.call == "fsync 1") input.send_word();
                                  if (a.call == "stat 3") gate.release();
                              });
    ASSERT_FALSE(run.hung) << "a thread held at a gate held up another thread";
    EXPECT_TRUE(exited_cleanly(run)) << run.wait_status;
    EXPECT_EQ(run.output, "helper fsync h.txt: ok\nmain looked at m.txt 3 times, 0 failed\n");
    EXPECT_EQ(order, (std::vector<std::string>{"fsync 1 helper", "stat 1 main", "stat 2 main", "stat 3 main"}));
}

TEST(ShimThreads, GatesOpenInTheOrderTheyWereAnnounced) {
    // Two helpers wait at the gate, the first announced first: one byte
    // opens the first one's gate, whose close then comes before anything
    // of the second; the next byte opens the second's. (A slow wait polls
    // the gate, where the kernel wakes every waiter at once.)
    for (const std::string action : {"gate", "slow"}) {
        SCOPED_TRACE(action);
        probe_run run = run_probe("line", "fsync:1+:" + action + ":?.txt;close:1+:announce:?.txt",
                                  [&](e2e::shim_gate& gate, const probe_input& input, const announcement& a) {
                                      if (a.call == "fsync 1") input.send_word();
                                      if (a.call == "fsync 2" || a.call == "close 1") gate.release();
                                  });
        ASSERT_FALSE(run.hung);
        EXPECT_TRUE(exited_cleanly(run)) << run.wait_status;
        EXPECT_EQ(run.output,
                  "first fsync a.txt: ok\nfirst close a.txt: ok\nsecond fsync b.txt: ok\nsecond close b.txt: ok\n");
        ASSERT_EQ(calls_of(run.seen), (std::vector<std::string>{"fsync 1 a.txt", "fsync 2 b.txt", "close 1 a.txt",
                                                                 "close 2 b.txt"}));
        EXPECT_EQ(run.seen[0].thread, run.seen[2].thread);
        EXPECT_EQ(run.seen[1].thread, run.seen[3].thread);
        EXPECT_NE(run.seen[0].thread, run.seen[1].thread);
    }
}

TEST(ShimThreads, ASignalEndsASlowWaitBehindAnotherThreadsGate) {
    // The main thread's slow read waits in line behind the helper's gate
    // when the signal comes; the one byte sent then opens the helper's
    // gate, and the read, first in line, fails with EINTR at once.
    probe_run run = run_probe("slow", "fsync:1:gate:h.txt;read:1:slow:s.txt",
                              [&](e2e::shim_gate& gate, const probe_input& input, const announcement& a) {
                                  if (a.call == "fsync 1") input.send_word();
                                  if (a.call == "read 1") {
                                      ::kill(static_cast<pid_t>(a.pid), SIGUSR1);
                                      gate.release();
                                  }
                              });
    ASSERT_FALSE(run.hung) << "the signal was lost while the slow wait stood in line";
    EXPECT_TRUE(exited_cleanly(run)) << run.wait_status;
    EXPECT_EQ(run.output, "helper fsync h.txt: ok\nmain read s.txt: Interrupted system call\n");
}

// ---- the Nth work file ---------------------------------------------------------

// The probe's lines when nothing fails: the three work files are made on
// the main thread (the first two without a name and under one), synced on
// a helper after the first one's descriptor went to plain1.txt; the third
// one's goes to plain2.txt behind the shim's back. `changes` gives other
// results of some calls ("" leaves the call out).
std::string work_files_output(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> lines = {
        "main make TVXAAAA1.TMP: ok",
        "main write TVXAAAA1.TMP: ok",
        "main link TVXAAAA1.TMP: ok",
        "main make TVXBBBB2.TMP: ok",
        "main make TVXCCCC3.TMP: ok",
        "main close TVXAAAA1.TMP: ok",
        "plain1.txt took the first one's descriptor",
        "helper fsync TVXCCCC3.TMP: ok",
        "helper fsync TVXBBBB2.TMP: ok",
        "helper fsync plain1.txt: ok",
        "plain2.txt took the third one's descriptor",
        "helper fsync plain2.txt: ok",
        "main unlink TVXAAAA1.TMP: ok",
        "main unlink TVXBBBB2.TMP: ok",
    };
    for (const auto& [call, result] : changes) {
        auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(call + ":"); });
        if (at == lines.end()) {
            ADD_FAILURE() << "no call " << call;
        } else if (result.empty()) {
            lines.erase(at);
        } else {
            *at = call + ": " + result;
        }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(ShimWorkFiles, TheNthWorkFileWhateverThreadCallsOnIt) {
    const std::string eio = "Input/output error";
    const struct {
        std::string rules;
        std::vector<std::pair<std::string, std::string>> changes;
    } rows[] = {
        {"", {}},
        // The syncs on the helper thread, by the file's number.
        {"fsync:1:EIO:%3", {{"helper fsync TVXCCCC3.TMP", eio}}},
        {"fsync:1:EIO:%2", {{"helper fsync TVXBBBB2.TMP", eio}}},
        // A closed work file's descriptor number, given to a plain file
        // (closed by the program, or behind the shim's back), is not it.
        {"fsync:1+:EIO:%1", {}},
        {"fsync:1+:EIO:%3", {{"helper fsync TVXCCCC3.TMP", eio}}},
        // The calls on its descriptor and on its name, the making open.
        {"write:1:EIO:%1", {{"main write TVXAAAA1.TMP", eio}}},
        {"close:1:EIO:%1", {{"main close TVXAAAA1.TMP", eio}}},
        {"unlink:1:EIO:%1", {{"main unlink TVXAAAA1.TMP", eio}}},
        {"unlink:1+:EIO:%2", {{"main unlink TVXBBBB2.TMP", eio}}},
        {"link:1:EIO:>%1", {{"main link TVXAAAA1.TMP", eio}, {"main unlink TVXAAAA1.TMP", "No such file or directory"}}},
        // A name it never got through a link is not its name.
        {"link:1:EIO:%1;unlink:1+:EIO:%1",
         {{"main link TVXAAAA1.TMP", eio}, {"main unlink TVXAAAA1.TMP", "No such file or directory"}}},
        // A file that could not be made gets no number: the next one made
        // is the second.
        {"create:1:EIO:%2;fsync:1+:EIO:%2",
         {{"main make TVXBBBB2.TMP", eio},
          {"helper fsync TVXCCCC3.TMP", eio},
          {"helper fsync TVXBBBB2.TMP", "Bad file descriptor"},
          {"main unlink TVXBBBB2.TMP", "No such file or directory"}}},
        // A file without a name refused: each file's try at it and its
        // named form are the same number.
        {"create:1+:EOPNOTSUPP:TVX#####.TMP;fsync:1:EIO:%3",
         {{"main link TVXAAAA1.TMP", ""}, {"helper fsync TVXCCCC3.TMP", eio}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rules);
        probe_run run = run_probe("work-files", r.rules);
        EXPECT_TRUE(exited_cleanly(run)) << run.wait_status;
        EXPECT_EQ(run.output, work_files_output(r.changes));
    }
}

// Work files made on another thread take their numbers in the order the
// main thread takes them up (at its first call on one, a close aside); one
// it never takes up has none, and neither has any making open there.
TEST(ShimWorkFiles, MadeOnAnotherThreadNumberedAsTheMainThreadTakesThemUp) {
    const std::string eio = "Input/output error";
    const struct {
        std::string rules;
        std::vector<std::string> failing;
    } rows[] = {
        {"fsync:1:EIO:%1", {"helper fsync second"}},
        {"fsync:1:EIO:%2", {"helper fsync first"}},
        {"write:1:EIO:%1", {"main write second"}},
        {"fsync:1+:EIO:%3;close:1+:EIO:%3", {}},
        {"create:1+:EIO:%1", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rules);
        probe_run run = run_probe("taken-up", r.rules);
        ASSERT_TRUE(exited_cleanly(run)) << run.wait_status;
        if (run.output == "no file without a name here\n") GTEST_SKIP() << "the temporary directory makes no file without a name";
        std::string expected;
        for (const char* call : {"main write second", "main write first", "main close third", "helper fsync first",
                                 "helper fsync second"}) {
            bool fails = std::find(r.failing.begin(), r.failing.end(), call) != r.failing.end();
            expected += std::string(call) + ": " + (fails ? eio : "ok") + "\n";
        }
        EXPECT_EQ(run.output, expected);
    }
}

// A descriptor of a file made without a name keeps showing that form, also
// once the file is linked under its name.
TEST(ShimWorkFiles, AnnouncesTheCallsOnOneWorkFile) {
    probe_run run = run_probe("work-files", "open:1+:announce:%1;write:1+:announce:%1;link:1+:announce:%1;"
                                            "close:1+:announce:%1;fsync:1+:announce:%1;unlink:1+:announce:%1");
    ASSERT_TRUE(exited_cleanly(run)) << run.wait_status;
    EXPECT_EQ(calls_of(run.seen), (std::vector<std::string>{"open 1 TVX#####.TMP", "write 1 TVX#####.TMP",
                                                             "link 1 TVX#####.TMP", "close 1 TVX#####.TMP",
                                                             "unlink 1 TVXAAAA1.TMP"}));
}

}  // namespace
