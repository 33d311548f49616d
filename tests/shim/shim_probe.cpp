// A small program with threads of its own for the fault shim's tests: each
// scene makes a fixed series of calls on files of its working directory,
// on the main thread and on helper threads, in an order its threads agree
// on, and prints what each call gave once every thread is done.
//
//   shim_probe turns       fsync of m.txt on the main thread and of h.txt on
//                          a helper, taking turns, twice each
//   shim_probe crowd       8 threads at once, each looking 1000 times at c.txt
//   shim_probe gate        a helper syncs h.txt; the main thread reads a line
//                          of its input, then looks at m.txt three times
//   shim_probe line        a helper syncs and closes a.txt; once a line of
//                          input has come, a second one b.txt
//   shim_probe slow        a helper syncs h.txt; once a line of input has
//                          come, the main thread reads s.txt, where SIGUSR1
//                          (caught, not restarting) may cut the read short
//   shim_probe work-files  three work files made as tvx makes them, their
//                          descriptors used again by plain files, synced on
//                          a helper and removed by name on the main thread
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex results_lock;
std::vector<std::string> results;

void note(const std::string& line) {
    std::lock_guard hold(results_lock);
    results.push_back(line);
}

// "WHO CALL WHAT: ok" or the error's text.
std::string call_text(const std::string& who, const std::string& call, const std::string& what, int result) {
    return who + " " + call + " " + what + ": " + (result >= 0 ? "ok" : std::strerror(errno));
}

void note_call(const std::string& who, const std::string& call, const std::string& what, int result) {
    note(call_text(who, call, what, result));
}

int make(const char* name) { return ::open(name, O_CREAT | O_RDWR | O_TRUNC, 0644); }

// Waits for one line of standard input: the test's word that it has seen
// what it waits for.
void wait_for_word() {
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

// Starts `work` on a helper thread with every signal blocked, as the
// program's helpers run.
std::thread start_helper(std::function<void()> work) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread helper(std::move(work));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return helper;
}

// Runs `work` on a helper thread and waits for it.
void on_helper(std::function<void()> work) { start_helper(std::move(work)).join(); }

void turns() {
    int m = make("m.txt");
    int h = make("h.txt");
    for (int round = 0; round < 2; ++round) {
        note_call("main", "fsync", "m.txt", ::fsync(m));
        on_helper([h] { note_call("helper", "fsync", "h.txt", ::fsync(h)); });
    }
}

void crowd() {
    constexpr int threads = 8, looks = 1000;
    int c = make("c.txt");
    std::atomic<int> failed{0};
    std::latch start(threads);
    std::vector<std::thread> crowd;
    for (int t = 0; t < threads; ++t) {
        crowd.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < looks; ++i) {
                struct stat st;
                if (::fstat(c, &st) != 0) ++failed;
            }
        });
    }
    for (std::thread& t : crowd) t.join();
    note(std::to_string(failed.load()) + " of " + std::to_string(threads * looks) + " looks failed");
}


// The scenes below note what their threads gave in a fixed order, once
// every thread is done.
void gate() {
    int h = make("h.txt");
    int m = make("m.txt");
    std::string synced;
    std::thread helper = start_helper([&] { synced = call_text("helper", "fsync", "h.txt", ::fsync(h)); });
    wait_for_word();
    int failed = 0;
    for (int i = 0; i < 3; ++i) {
        struct stat st;
        if (::fstat(m, &st) != 0) ++failed;
    }
    helper.join();
    note(synced);
    note("main looked at m.txt 3 times, " + std::to_string(failed) + " failed");
}

void line() {
    int a = make("a.txt");
    int b = make("b.txt");
    std::vector<std::string> first_results, second_results;
    std::thread first = start_helper([&] {
        first_results.push_back(call_text("first", "fsync", "a.txt", ::fsync(a)));
        first_results.push_back(call_text("first", "close", "a.txt", ::close(a)));
    });
    wait_for_word();
    std::thread second = start_helper([&] {
        second_results.push_back(call_text("second", "fsync", "b.txt", ::fsync(b)));
        second_results.push_back(call_text("second", "close", "b.txt", ::close(b)));
    });
    first.join();
    second.join();
    for (const std::string& r : first_results) note(r);
    for (const std::string& r : second_results) note(r);
}

extern "C" void caught(int) {}

void slow() {
    struct sigaction sa {};
    sa.sa_handler = caught;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, nullptr);
    int h = make("h.txt");
    int s = make("s.txt");
    if (::write(s, "s", 1) != 1 || ::lseek(s, 0, SEEK_SET) != 0) note("s.txt could not be written");
    std::string synced;
    std::thread helper = start_helper([&] { synced = call_text("helper", "fsync", "h.txt", ::fsync(h)); });
    wait_for_word();
    char byte;
    std::string got = call_text("main", "read", "s.txt", static_cast<int>(::read(s, &byte, 1)));
    helper.join();
    note(synced);
    note(got);
}

// A work file as tvx makes it: without a name where the system allows it,
// else under the drawn name.
int make_work_file(const char* name, bool* unnamed) {
    int fd = ::open(".", O_TMPFILE | O_RDWR, 0600);
    *unnamed = fd >= 0;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        fd = ::open(name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW, 0600);
    }
    note_call("main", "make", name, fd);
    return fd;
}

void work_files() {
    bool unnamed[3];
    const char* names[3] = {"TVXAAAA1.TMP", "TVXBBBB2.TMP", "TVXCCCC3.TMP"};
    int fds[3];
    fds[0] = make_work_file(names[0], &unnamed[0]);
    note_call("main", "write", names[0], static_cast<int>(::write(fds[0], "one", 3)));
    if (unnamed[0]) {
        std::string through = "/proc/self/fd/" + std::to_string(fds[0]);
        note_call("main", "link", names[0], ::linkat(AT_FDCWD, through.c_str(), AT_FDCWD, names[0], AT_SYMLINK_FOLLOW));
    }
    // The second one under its name at once.
    fds[1] = ::open(names[1], O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW, 0600);
    note_call("main", "make", names[1], fds[1]);
    fds[2] = make_work_file(names[2], &unnamed[2]);
    // The first one's descriptor goes to a plain file.
    note_call("main", "close", names[0], ::close(fds[0]));
    int plain1 = make("plain1.txt");
    note(std::string("plain1.txt ") + (plain1 == fds[0] ? "took" : "did not take") + " the first one's descriptor");
    on_helper([&] {
        note_call("helper", "fsync", names[2], ::fsync(fds[2]));
        note_call("helper", "fsync", names[1], ::fsync(fds[1]));
        note_call("helper", "fsync", "plain1.txt", ::fsync(plain1));
        // Closed behind the shim's back: the number is free for another file.
        ::syscall(SYS_close, fds[2]);
        int plain2 = make("plain2.txt");
        note(std::string("plain2.txt ") + (plain2 == fds[2] ? "took" : "did not take") +
             " the third one's descriptor");
        note_call("helper", "fsync", "plain2.txt", ::fsync(plain2));
    });
    note_call("main", "unlink", names[0], ::unlink(names[0]));
    note_call("main", "unlink", names[1], ::unlink(names[1]));
}

// Work files made without a name on a helper thread, as a file read ahead
// of its turn gets one: the main thread takes up the second before the
// first, and never the third.
void taken_up() {
    int fds[3] = {-1, -1, -1};
    on_helper([&] {
        for (int& fd : fds) fd = ::open(".", O_TMPFILE | O_RDWR, 0600);
    });
    if (fds[0] < 0 || fds[1] < 0 || fds[2] < 0) {
        note("no file without a name here");
        return;
    }
    note_call("main", "write", "second", static_cast<int>(::write(fds[1], "two", 3)));
    note_call("main", "write", "first", static_cast<int>(::write(fds[0], "one", 3)));
    note_call("main", "close", "third", ::close(fds[2]));
    on_helper([&] {
        note_call("helper", "fsync", "first", ::fsync(fds[0]));
        note_call("helper", "fsync", "second", ::fsync(fds[1]));
    });
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scene = argc > 1 ? argv[1] : "";
    if (scene == "turns") {
        turns();
    } else if (scene == "crowd") {
        crowd();
    } else if (scene == "gate") {
        gate();
    } else if (scene == "line") {
        line();
    } else if (scene == "slow") {
        slow();
    } else if (scene == "work-files") {
        work_files();
    } else if (scene == "taken-up") {
        taken_up();
    } else {
        std::fprintf(stderr, "shim_probe: no scene %s\n", scene.c_str());
        return 2;
    }
    for (const std::string& r : results) std::printf("%s\n", r.c_str());
    return 0;
}
