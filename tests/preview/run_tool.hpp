// Runs a reference tool (git, GNU diff) in a directory and captures its
// standard output, for the proof tests of the preview.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tvx::test {

struct tool_result {
    int status = -1;  // the exit status, or -1 when it did not exit
    std::string output;
    std::string errors;  // standard error, when it was asked for
};

enum class tool_errors { shown, captured };

// Runs `argv` (looked up on PATH) in `dir` with standard input from
// /dev/null and `extra_env` added to the environment; its standard error
// is the test's own, or captured. A git there finds no repository above
// `dir`.
inline tool_result run_tool(const std::vector<std::string>& argv, const std::string& dir,
                            const std::vector<std::string>& extra_env = {},
                            tool_errors errors = tool_errors::shown) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (errors == tool_errors::captured) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_strings = {"GIT_CEILING_DIRECTORIES=" + dir, "LC_ALL=C"};
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!entry.starts_with("GIT_") && !entry.starts_with("LC_ALL=")) env_strings.push_back(entry);
    }
    std::vector<char*> env;
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid;
    int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (error != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::system_error(error, std::generic_category(), "posix_spawnp " + argv[0]);
    }
    tool_result result;
    // Standard error is small: it is read after standard output ends.
    auto read_all = [](int fd, std::string& into) {
        char chunk[65536];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            into.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
    };
    read_all(out[0], result.output);
    read_all(err[0], result.errors);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace tvx::test
