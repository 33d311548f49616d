/*
 * Forks a child that gives up root's identity before it runs a callable, and hands the outcome
 * back through the exit status, from which the parent makes an empty string or a reason.
 */
#include "nobody.hpp"

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvx::e2e {

std::string as_nobody(const std::function<int()>& act) {
    pid_t pid = ::fork();
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
        // The user ID changes last: without root's ID the process could no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nogroup, nogroup, nogroup) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(125);
        }
        ::_exit(act() == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    // Only a failed change of identity gives 125, since the child turns any nonzero result of act
    // into 1.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) return "this machine refuses to let the test become nobody";
    return "what nobody was to do failed";
}

std::optional<std::string> nobody_cannot_reach(const std::filesystem::path& dir) {
    if (as_nobody([&] { return ::access(dir.c_str(), X_OK); }).empty()) return std::nullopt;
    return "nobody cannot reach " + dir.string();
}

}  // namespace tvx::e2e
