/*
 * Runs one row of an end-to-end test in a directory of its own and compares what came out with
 * what the row expects. check_row calls run_row, which makes the files, lets the row prepare the
 * directory, runs the program and lists the directory again; the scratch directory is removed when
 * run_row returns. run_process spawns the program on pipes or a pseudo-terminal and then loops
 * over its output, its exit and the row's triggers, which act on the program through live_child.
 * Trouble in the runner itself travels as text in the result's failure, and a text that begins
 * with "skip: " turns into a skipped test instead of a failed one.
 */
#include "e2e_runner.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

// POSIX leaves the declaration of environ to the program; environment_with copies from it.
extern char** environ;

namespace tvx::e2e {
namespace {

// ---------------------------------------------------------------------------
// Small owners of the runner's own resources.

class fd_owner {
public:
    // -1 stands for owning nothing, so the result of a failed open can be handed in directly and
    // tested with is_open().
    explicit fd_owner(int fd = -1) noexcept : fd_(fd) {}
    fd_owner(fd_owner&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    fd_owner& operator=(fd_owner&& other) noexcept {
        // Without this test a move onto itself would close the descriptor in reset() and then keep
        // -1.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    ~fd_owner() { reset(); }

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it; from then on the caller has to see to that.
    // run_process does this once live_child holds the write end of the stdin pipe.
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A fresh directory, removed with everything in it at the end.
class scratch_dir {
public:
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
    // afterwards. On failure path_ stays empty, which run_row tests before it uses the directory.
    scratch_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tvx-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    ~scratch_dir() {
        if (path_.empty()) return;
        // Errors are collected and dropped, since the overloads without an error code would throw
        // out of a destructor.
        std::error_code ignored;
        // A row may leave a directory without write or search permission.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            // is_directory follows links and so does chmod: without the second test a link to a
            // directory elsewhere would have that directory's mode changed. The chmod comes before
            // the iterator moves on, because moving on is what opens the directory.
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                ::chmod(it->path().c_str(), 0700);
            }
        }
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The error is a parameter because posix_spawn returns its error number instead of setting errno.
std::string errno_text(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// A write may take part of the data, so this goes on from where the last one stopped. On a
// non-blocking descriptor, such as the pseudo-terminal's master, a full buffer also ends in false.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Normalising.

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || is_digit(c); }

// "Mmm dd yyyy hh:mm:ss" with a real month and digits in every digit place.
bool is_build_stamp(std::string_view s) {
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // 20 is the length of the shape below. Longer text is fine, as nothing past the first 20
    // characters is looked at.
    if (s.size() < 20) return false;
    if (std::find(months.begin(), months.end(), s.substr(0, 3)) == months.end()) return false;
    // Blanks and colons have to match exactly and each letter stands for a digit. The loop starts
    // at 3 because the month has been checked by name.
    const std::string_view shape = "Mmm dd yyyy hh:mm:ss";
    for (std::size_t i = 3; i < shape.size(); ++i) {
        char want = shape[i];
        if (want == ' ' || want == ':') {
            if (s[i] != want) return false;
        } else if (!is_digit(s[i])) {
            return false;
        }
    }
    return true;
}

std::string normalise_temp_names(std::string text) {
    for (std::size_t at = text.find("TVX"); at != std::string::npos; at = text.find("TVX", at + 1)) {
        // Fewer than 12 characters are left from here, and a later match would have fewer still.
        if (at + 12 > text.size()) break;
        bool random_part = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 3),
                                       text.begin() + static_cast<std::ptrdiff_t>(at + 8), is_upper_or_digit);
        if (random_part && text.compare(at + 8, 4, ".TMP") == 0) text.replace(at + 3, 5, "?????");
    }
    return text;
}

// ---------------------------------------------------------------------------
// Writing and listing the directory.

mode_t default_mode(entry_kind kind) { return kind == entry_kind::directory ? 0755 : 0644; }

// Makes one entry and returns an empty string, or the text of what went wrong. Modes are set at
// once, so a directory that is to lose its write permission has to be listed after the entries
// inside it.
std::string make_entry(const std::filesystem::path& dir, const entry& e) {
    std::filesystem::path path = dir / e.name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return "cannot make the parents of " + e.name + ": " + ec.message();
    mode_t mode = e.mode.value_or(default_mode(e.kind));
    switch (e.kind) {
    case entry_kind::file: {
        // O_EXCL makes a name listed twice an error instead of a silent overwrite. The file starts
        // as 0600 and gets its mode after the writing: fchmod is not cut down by the umask, and
        // the open descriptor can be written whatever the final mode says.
        fd_owner fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.is_open()) return errno_text("cannot create " + e.name, errno);
        if (!write_all(fd.get(), e.bytes.data(), e.bytes.size())) return errno_text("cannot write " + e.name, errno);
        if (::fchmod(fd.get(), mode) != 0) return errno_text("cannot chmod " + e.name, errno);
        break;
    }
    case entry_kind::directory:
        // The directory may be there already as the parent of an earlier entry: after d/a, an
        // entry d just sets the mode.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno_text("cannot mkdir " + e.name, errno);
        if (::chmod(path.c_str(), mode) != 0) return errno_text("cannot chmod " + e.name, errno);
        break;
    case entry_kind::symlink:
        // A link's bytes are the path it points to, which need not exist. A mode given for a link
        // is not applied.
        if (::symlink(e.bytes.c_str(), path.c_str()) != 0) return errno_text("cannot link " + e.name, errno);
        break;
    case entry_kind::fifo:
        if (::mkfifo(path.c_str(), 0600) != 0) return errno_text("cannot mkfifo " + e.name, errno);
        if (::chmod(path.c_str(), mode) != 0) return errno_text("cannot chmod " + e.name, errno);
        break;
    case entry_kind::other:
        // This kind comes out of kind_of when a directory is listed; no row can ask for it.
        return "entry " + e.name + ": kind 'other' cannot be made";
    }
    return {};
}

// Expects a mode from lstat: stat would follow a link and report the kind of what it points to.
// Sockets and devices come out as other.
entry_kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return entry_kind::file;
    if (S_ISDIR(mode)) return entry_kind::directory;
    if (S_ISLNK(mode)) return entry_kind::symlink;
    if (S_ISFIFO(mode)) return entry_kind::fifo;
    return entry_kind::other;
}

// A file that cannot be opened, for instance because its mode forbids reading, comes back as
// empty, and a read error ends the text where it happened. Neither is reported.
std::string read_whole_file(const std::string& path) {
    std::string bytes;
    fd_owner fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) return bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Asks for each size first and then for the data. The calls with an l look at the entry itself and
// do not follow a link. No attributes and a file system without support for them both give an
// empty map.
std::map<std::string, std::string> extended_attributes(const std::string& path) {
    std::map<std::string, std::string> attributes;
    ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return attributes;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::llistxattr(path.c_str(), names.data(), names.size());
    if (size <= 0) return attributes;
    names.resize(static_cast<std::size_t>(size));
    // The names lie one after the other, each ended by a zero byte: with user.a and user.b the
    // second starts at 7, six characters and the zero after the first.
    for (std::size_t at = 0; at < names.size();) {
        std::string name(names.c_str() + at);
        at += name.size() + 1;
        ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        // An attribute that cannot be read is left out of the map, and the others are still
        // collected.
        if (length < 0) continue;
        std::string value(static_cast<std::size_t>(length), '\0');
        length = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (length < 0) continue;
        value.resize(static_cast<std::size_t>(length));
        attributes[name] = value;
    }
    return attributes;
}

// Adds everything below root/relative to out, each directory before its contents. An empty
// relative means the root itself. A directory that cannot be opened adds nothing here, but its own
// entry has already been added by the caller.
void list_into(const std::string& root, const std::string& relative, std::vector<listed_entry>& out) {
    std::string here = relative.empty() ? root : root + "/" + relative;
    DIR* d = ::opendir(here.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* de = ::readdir(d)) {
        std::string_view n(de->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    // readdir gives no fixed order. The names are all collected and the directory closed before
    // any descent, so a deep tree does not hold one open directory per level.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        listed_entry le;
        // real_name is the path on disk, which later lookups need; name has the random part of a
        // work file replaced, and is what rows are compared with.
        le.real_name = relative.empty() ? n : relative + "/" + n;
        le.name = normalise_name(le.real_name);
        std::string full = root + "/" + le.real_name;
        if (::lstat(full.c_str(), &le.st) != 0) continue;
        le.kind = kind_of(le.st.st_mode);
        if (le.kind == entry_kind::file) {
            le.bytes = read_whole_file(full);
            le.xattrs = extended_attributes(full);
        } else if (le.kind == entry_kind::symlink) {
            std::string target(4096, '\0');
            ssize_t n2 = ::readlink(full.c_str(), target.data(), target.size());
            // readlink returns a length and adds no zero byte, so the string is cut to that
            // length, or to nothing when the call fails.
            target.resize(n2 > 0 ? static_cast<std::size_t>(n2) : 0);
            le.bytes = target;
        }
        // Both values are taken out first because le is moved into out before the descent.
        bool descend = le.kind == entry_kind::directory;
        std::string child = le.real_name;
        out.push_back(std::move(le));
        if (descend) list_into(root, child, out);
    }
}

std::vector<listed_entry> list_directory(const std::filesystem::path& dir) {
    std::vector<listed_entry> entries;
    list_into(dir.string(), "", entries);
    // The walk alone does not give the order that expected_listing uses: it yields d, d/a, d.txt,
    // while sorting whole names gives d, d.txt, d/a, since the dot comes before the slash. Stable
    // sorting keeps entries apart in a fixed order when their normalised names are equal.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const listed_entry& a, const listed_entry& b) { return a.name < b.name; });
    return entries;
}

// ---------------------------------------------------------------------------
// The program's process.

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    // The name is what comes before the first equals sign, or the whole text when there is none.
    auto name_of = [](const std::string& assignment) { return assignment.substr(0, assignment.find('=')); };
    std::set<std::string> overridden;
    for (const std::string& e : extra) overridden.insert(name_of(e));
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string assignment(*e);
        // An inherited variable that the row sets is dropped, so the program does not find two
        // assignments with one name and pick the wrong one.
        if (overridden.count(name_of(assignment)) == 0) env.push_back(std::move(assignment));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The fault shim counts the calls of every thread: a row that preloads it
// into tvx aims at calls counted on one thread in one order, so tvx runs
// with --jobs=1 unless the row's own options give the number of jobs.
bool preloads_fault_shim(const row& r) {
    // The shim is looked for anywhere in the value, so it is found in a list of several libraries
    // as well.
    return std::any_of(r.env.begin(), r.env.end(), [](const std::string& e) {
        return e.starts_with("LD_PRELOAD=") && e.find(TVX_FAULT_SHIM) != std::string::npos;
    });
}

bool runs_tvx(const row& r) {
    // An empty program means default_program(). A row that starts some other tool must not be
    // handed an option that tool may not know.
    return r.program.empty() || std::filesystem::path(r.program).filename().string().starts_with("tvx");
}

// Walks the leading options as the program itself does: `--` or the first argument without two
// dashes ends them. For --diff a --jobs=2 the answer is false, because --jobs=2 comes after the
// operand a. A bare --jobs counts as given, so a row about that mistake keeps its arguments
// unchanged.
bool options_give_jobs(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--" || !a.starts_with("--")) return false;
        if (a == "--jobs" || a.starts_with("--jobs=")) return true;
    }
    return false;
}

std::vector<std::string> program_args(const row& r) {
    if (!preloads_fault_shim(r) || !runs_tvx(r) || options_give_jobs(r.args)) return r.args;
    // The option has to go in front, because options are read only before the first operand. A
    // second --jobs would be refused as given twice, which is why options_give_jobs is asked
    // first.
    std::vector<std::string> args{"--jobs=1"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    return args;
}

// The pointers lead into the given strings, so the vector must stay alive and unchanged until the
// spawn is done. The null at the end is how exec finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Copies the fields out of termios so that the settings before and after a run can be compared as
// values. When the descriptor gives no settings the result keeps its default fields.
terminal_settings settings_of(int fd) {
    termios t{};
    terminal_settings s;
    if (::tcgetattr(fd, &t) != 0) return s;
    s.iflag = t.c_iflag;
    s.oflag = t.c_oflag;
    s.cflag = t.c_cflag;
    s.lflag = t.c_lflag;
    s.cc.assign(std::begin(t.c_cc), std::end(t.c_cc));
    return s;
}

// True while the process is blocked waiting for its standard input: the
// help screen's key wait (a poll of standard input, or a read of it), the
// one moment at which a key can neither be echoed nor flushed away and a
// break request is sure to interrupt the wait.
std::optional<bool> is_reading_stdin(pid_t pid) {
    // The kernel lets this be read only with the right to trace the process; nullopt says that it
    // could not be read, which is different from not waiting.
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    fd_owner fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return std::nullopt;
    char text[256] = {};
    ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n < 0) return std::nullopt;
    // "<syscall number> <first argument> ..."; on x86-64 read is number 0
    // (its first argument the descriptor) and ppoll number 271.
    std::string_view line(text, static_cast<std::size_t>(n));
    // A process that is not blocked shows the word running here and gives false. The blank after
    // 271 keeps longer numbers out. The first argument of ppoll is an address, so its descriptors
    // are not visible and any ppoll counts as the key wait.
    return line.starts_with("0 0x0 ") || line.starts_with("271 ");
}

// What a trigger's action gets to work with. It owns no process and closes nothing when destroyed:
// run_process waits for the program and takes back a pipe end that is still open.
class live_child final : public child_control {
public:
    live_child(pid_t pid, int input_fd, bool input_is_pipe, const std::string& output)
        : pid_(pid), input_fd_(input_fd), input_is_pipe_(input_is_pipe), output_(output) {}

    pid_t pid() const override { return pid_; }
    void send_signal(int signal_number) override { ::kill(pid_, signal_number); }
    // A failed write is ignored, since the program may have ended already. After close_input() the
    // descriptor is -1 and this does nothing.
    void send_input(const std::string& bytes) override {
        if (input_fd_ >= 0) (void)write_all(input_fd_, bytes.data(), bytes.size());
    }
    void close_input() override {
        // With a terminal the descriptor is the master, which run_process owns and still reads
        // from, so closing the input has no effect there.
        if (input_is_pipe_ && input_fd_ >= 0) {
            ::close(input_fd_);
            input_fd_ = -1;
        }
    }
    const std::string& output_so_far() const override { return output_; }

    // The stdin pipe's write end is closed here or by close_input().
    int release_input() { return std::exchange(input_fd_, -1); }

private:
    pid_t pid_;
    int input_fd_;
    bool input_is_pipe_;
    // Refers to the string that run_process keeps filling, so an action sees all output up to the
    // moment it runs.
    const std::string& output_;
};

// Reads what is there; false once the output has ended.
bool drain(int fd, std::string& into) {
    // The descriptor must be non-blocking: the loop reads until nothing is left, and on a blocking
    // one the last read would wait for more output and stall the guard and the triggers.
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // End of the pipe, or EIO from a terminal whose other side is gone.
        return false;
    }
}

void ignore_sigpipe_once() {
    static bool done = [] {
        // A program that ends before reading its input must not kill the
        // test with SIGPIPE; the program itself starts with every signal at
        // its default.
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// Pairs the init calls with their destroy calls, so the early returns of run_process release both
// objects.
struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    spawn_setup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~spawn_setup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
};

// Starts the program and stays with it until it has ended. The early returns all lie before a
// successful spawn; after it each way out of the loop leads to waitpid, so no ended child is left
// behind.
void run_process(const row& r, const std::filesystem::path& dir, run_result& result) {
    ignore_sigpipe_once();

    // A launcher comes first and gets the program and its arguments as its own: launcher L -x with
    // program P and argument a runs L -x P a.
    std::vector<std::string> argv_strings = r.launcher;
    std::string program = r.program.empty() ? default_program() : r.program;
    // The program starts in the row's directory: a relative path would be
    // looked up from there.
    if (r.launcher.empty()) program = std::filesystem::absolute(program).string();
    argv_strings.push_back(program);
    std::vector<std::string> args = program_args(r);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<std::string> env_strings = environment_with(r.env);
    std::vector<char*> envp = c_strings(env_strings);

    spawn_setup setup;
    // The change of directory happens in the child, so the test's own working directory stays as
    // it was.
    posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str());

    // All descriptors made below carry O_CLOEXEC; the child keeps just the copies made by dup2. An
    // inherited write end in the child would be one more holder of the pipe and could keep its end
    // from being seen.
    fd_owner stdin_read, stdin_write, stdout_read, stdout_write, stderr_read, stderr_write, master, slave;
    bool stderr_on_terminal = r.stderr_to == stderr_target::terminal;
    bool stdin_alone_on_terminal = !r.terminal && r.stdin_from == stdin_source::terminal;
    // One pseudo-terminal serves all three cases: the whole console, standard error alone, or
    // standard input alone.
    if (r.terminal || stderr_on_terminal || stdin_alone_on_terminal) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        master = fd_owner(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master.is_open() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
            result.failure = errno_text("skip: no pseudo-terminal", errno);
            return;
        }
        char slave_name[128];
        if (::ptsname_r(master.get(), slave_name, sizeof slave_name) != 0) {
            result.failure = errno_text("skip: no pseudo-terminal name", errno);
            return;
        }
        // The runner keeps the slave open for the whole run, because its settings are read from it
        // again after the program has ended.
        slave = fd_owner(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave.is_open()) {
            result.failure = errno_text("skip: cannot open the pseudo-terminal", errno);
            return;
        }
        termios t{};
        ::tcgetattr(slave.get(), &t);
        // A known start for each run: input by lines, echo on, and the break key turned into a
        // signal.
        t.c_lflag |= ICANON | ECHO | ISIG;
        // With output processing on, the terminal could turn a line feed into carriage return and
        // line feed, and the text would differ from what the program wrote.
        t.c_oflag &= static_cast<tcflag_t>(~OPOST);
        ::tcsetattr(slave.get(), TCSANOW, &t);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(r.columns);
        ::ioctl(slave.get(), TIOCSWINSZ, &size);
        // Read after the changes above, so the comparison at the end is with what the program
        // found and not with the system's defaults.
        result.terminal_before = settings_of(slave.get());
        ::fcntl(master.get(), F_SETFL, O_NONBLOCK);
        if (stderr_on_terminal) posix_spawn_file_actions_adddup2(&setup.actions, slave.get(), STDERR_FILENO);
    }
    // For a target that is neither the pipe nor the terminal no action is added, and the program
    // keeps the runner's standard error.
    if (r.stderr_to == stderr_target::pipe) {
        int err_pipe[2];
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            result.failure = errno_text("pipe", errno);
            return;
        }
        stderr_read = fd_owner(err_pipe[0]);
        stderr_write = fd_owner(err_pipe[1]);
        ::fcntl(stderr_read.get(), F_SETFL, O_NONBLOCK);
        posix_spawn_file_actions_adddup2(&setup.actions, stderr_write.get(), STDERR_FILENO);
    }
    if (r.terminal) {
        posix_spawn_file_actions_adddup2(&setup.actions, slave.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&setup.actions, slave.get(), STDOUT_FILENO);
    } else {
        int out_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            result.failure = errno_text("pipe", errno);
            return;
        }
        stdout_read = fd_owner(out_pipe[0]);
        stdout_write = fd_owner(out_pipe[1]);
        ::fcntl(stdout_read.get(), F_SETFL, O_NONBLOCK);
        posix_spawn_file_actions_adddup2(&setup.actions, stdout_write.get(), STDOUT_FILENO);
        switch (r.stdin_from) {
        case stdin_source::pipe:
        // Both kinds get the same pipe. They part after the start: pipe is closed once stdin_bytes
        // are written, so the program meets the end of its input, while the other stays open until
        // a trigger closes it or the run ends.
        case stdin_source::pipe_kept_open: {
            int in_pipe[2];
            if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
                result.failure = errno_text("pipe", errno);
                return;
            }
            stdin_read = fd_owner(in_pipe[0]);
            stdin_write = fd_owner(in_pipe[1]);
            posix_spawn_file_actions_adddup2(&setup.actions, stdin_read.get(), STDIN_FILENO);
            break;
        }
        case stdin_source::dev_null:
            posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            break;
        case stdin_source::closed:
            // The program starts without a descriptor 0 at all, unlike /dev/null, which opens and
            // reports the end at once.
            posix_spawn_file_actions_addclose(&setup.actions, STDIN_FILENO);
            break;
        case stdin_source::terminal:
            posix_spawn_file_actions_adddup2(&setup.actions, slave.get(), STDIN_FILENO);
            break;
        }
    }

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals are passed on through exec. Without these attributes the program
    // would start with SIGPIPE ignored, as the runner has it.
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Taken after the row's prepare and just before the start, so whatever prepare made belongs to
    // the state before.
    result.before = list_directory(dir);

    pid_t pid = -1;
    // A launcher may be a bare name and is looked up on the PATH; the program has been made an
    // absolute path and is started as it is.
    int spawn_error = r.launcher.empty()
                          ? ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data())
                          : ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
    if (spawn_error != 0) {
        result.failure = errno_text("cannot start " + argv_strings[0], spawn_error);
        return;
    }
    // The child has its own copies now. While the runner held a write end, the read end would
    // never report the end of the output.
    stdin_read.reset();
    stdout_write.reset();
    stderr_write.reset();

    // Input: the terminal, or the stdin pipe while it is open.
    bool input_is_pipe = !r.terminal && stdin_write.is_open();
    // -1 when the program has neither a terminal nor a pipe as its input; live_child then ignores
    // what is sent.
    int input_fd = r.terminal || stdin_alone_on_terminal ? master.get() : stdin_write.get();
    std::string output;
    live_child child(pid, input_fd, input_is_pipe, output);
    if (input_is_pipe) {
        // Small by design (a key or two); the pipe holds far more.
        child.send_input(r.stdin_bytes);
        if (r.stdin_from == stdin_source::pipe) child.close_input();
    }
    (void)stdin_write.release();  // owned by `child` from here on

    // A pidfd becomes readable when the process ends, which lets poll wake for output and exit
    // alike. Where the call fails the descriptor is -1 and the loop asks waitid instead.
    fd_owner pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    int output_fd = r.terminal ? master.get() : stdout_read.get();
    bool output_open = true;
    // Standard error apart from the output: its pipe, or the terminal that
    // only it writes to.
    std::string errors;
    // With the whole console on the terminal, standard error sent there arrives mixed into the
    // output, so there is no separate descriptor to read and -1 is used.
    int errors_fd = stderr_read.is_open() ? stderr_read.get() : (stderr_on_terminal && !r.terminal ? master.get() : -1);
    bool errors_open = errors_fd >= 0;
    bool exited = false;
    std::size_t next_trigger = 0;
    // Where the next trigger's text is looked for: just behind the text of the last one fired. Two
    // triggers on ab need two occurrences: in "ab ab" the first is found at 0, the search goes on
    // from 2, and the second is found at 3.
    std::size_t search_from = 0;
    using clock = std::chrono::steady_clock;
    auto guard = std::chrono::seconds(r.guard_seconds);
    // The guard limits the time without new output, not the whole run: each arrival below moves
    // the deadline on.
    auto deadline = clock::now() + guard;

    // Fires every trigger whose moment has come, in order; true while the
    // next one has seen its text and waits for the key wait.
    auto fire_due_triggers = [&]() {
        while (next_trigger < r.triggers.size()) {
            const trigger& t = r.triggers[next_trigger];
            std::size_t at = output.find(t.text, search_from);
            // The text has not come yet. Triggers fire strictly in order, so later ones are not
            // tried even if their text is there.
            if (at == std::string::npos) return false;
            if (t.at_key_wait) {
                // A program that has ended waits for no key.
                if (exited) return false;
                std::optional<bool> reading = is_reading_stdin(pid);
                if (!reading) {
                    result.failure = "skip: /proc/<pid>/syscall cannot be read, so the key wait cannot be seen";
                    ::kill(pid, SIGKILL);
                    // Skips the remaining triggers; the loop then goes on until the killed program
                    // is gone, and check_row reports the skip.
                    next_trigger = r.triggers.size();
                    return false;
                }
                // No descriptor becomes ready when the program enters its key wait, so true tells
                // the loop to keep looking instead of sleeping in poll.
                if (!*reading) return true;
            }
            search_from = at + t.text.size();
            ++next_trigger;
            // A trigger without an action still has to be passed and moves the place where the
            // next search starts.
            if (t.action) t.action(child);
        }
        return false;
    };

    // Output and exit are awaited separately: a pipe can still hold text after the program has
    // ended, and the output can be closed before it ends.
    while (output_open || errors_open || !exited) {
        bool waiting_for_key_wait = fire_due_triggers();

        std::vector<pollfd> fds;
        if (output_open) fds.push_back({output_fd, POLLIN, 0});
        if (errors_open) fds.push_back({errors_fd, POLLIN, 0});
        if (!exited && pidfd.is_open()) fds.push_back({pidfd.get(), POLLIN, 0});
        // At most a second of sleep, so the deadline is looked at even when nothing happens.
        int timeout_ms = 1000;
        // Two things poll cannot report call for a timeout of 0: the key wait, and the exit when
        // there is no pidfd.
        if (waiting_for_key_wait || (!exited && !pidfd.is_open())) timeout_ms = 0;
        int ready = ::poll(fds.data(), fds.size(), timeout_ms);
        if (ready < 0 && errno != EINTR) {
            result.failure = errno_text("poll", errno);
            ::kill(pid, SIGKILL);
            // Leaves the loop but not the function; the killed child is still waited for below.
            break;
        }

        if (output_open) {
            std::size_t before = output.size();
            // Read without looking at the poll result: the descriptor is non-blocking, so with
            // nothing to read this returns at once.
            output_open = drain(output_fd, output);
            if (output.size() != before) {
                deadline = clock::now() + guard;
                // Each entry pairs a time with the total size reached by then, not with the size
                // of the piece.
                result.arrivals.push_back({clock::now(), output.size()});
            }
        }
        if (errors_open) {
            std::size_t before = errors.size();
            errors_open = drain(errors_fd, errors);
            if (errors.size() != before) deadline = clock::now() + guard;
        }
        if (!exited) {
            if (pidfd.is_open()) {
                pollfd p{pidfd.get(), POLLIN, 0};
                exited = ::poll(&p, 1, 0) == 1;
            } else {
                siginfo_t info{};
                // WNOWAIT leaves the ended child to the waitpid below. With WNOHANG the call also
                // succeeds when nothing has ended; si_pid then stays 0, so it is compared with
                // pid.
                exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                         info.si_pid == pid;
            }
            if (exited && master.is_open()) {
                // The parent holds the slave open (to read its settings
                // afterwards), so no end of output comes: take what the
                // program wrote and stop.
                if (r.terminal) {
                    std::size_t before = output.size();
                    // The drain above ran before the exit was noticed, so text written in between
                    // is still waiting here.
                    drain(output_fd, output);
                    if (output.size() != before) result.arrivals.push_back({clock::now(), output.size()});
                    output_open = false;
                } else {
                    drain(errors_fd, errors);
                    errors_open = false;
                }
            }
        }
        // The loop is spinning at this point; giving up the processor lets the program get to its
        // key wait.
        if (waiting_for_key_wait) ::sched_yield();
        // Reported once; the kill makes the exit visible, and the loop ends by its normal
        // condition.
        if (clock::now() > deadline && !result.hung) {
            result.hung = true;
            ::kill(pid, SIGKILL);
        }
    }

    // The last output may complete a trigger's text.
    fire_due_triggers();

    int status = 0;
    // The child is collected here and not earlier: until then its pid cannot go to another
    // process, so a signal sent by the last triggers cannot hit a stranger.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.wait_status = status;
    int leftover_input = child.release_input();
    // Closes the pipe end if no action did. A terminal's descriptor belongs to master and must not
    // be closed twice.
    if (leftover_input >= 0 && input_is_pipe) ::close(leftover_input);
    // The child object still refers to output, so no trigger may fire after this move.
    result.raw_stdout = std::move(output);
    result.raw_stderr = std::move(errors);
    result.normalised_stdout = normalise_output(result.raw_stdout);
    result.triggers_all_fired = next_trigger == r.triggers.size();
    if (master.is_open()) result.terminal_after = settings_of(slave.get());
}

// ---------------------------------------------------------------------------
// Comparing.

const char* kind_name(entry_kind k) {
    switch (k) {
    case entry_kind::file: return "file";
    case entry_kind::directory: return "dir";
    case entry_kind::symlink: return "link";
    case entry_kind::fifo: return "fifo";
    case entry_kind::other: return "other";
    }
    return "?";
}

struct expected_entry {
    std::string name;
    entry_kind kind;
    // Points into the vector given to expected_listing, which therefore has to outlive the result.
    const entry* source;  // null for an implied parent directory
};

std::vector<expected_entry> expected_listing(const std::vector<entry>& entries) {
    std::vector<expected_entry> out;
    std::set<std::string> named;
    for (const entry& e : entries) named.insert(e.name);
    std::set<std::string> implied;
    for (const entry& e : entries) {
        // Cuts the name at each slash: d/e/f implies the directories d and d/e. One that the row
        // names itself is not added again, so its own kind and mode count.
        for (std::size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1)) {
            std::string parent = e.name.substr(0, slash);
            if (named.count(parent) == 0) implied.insert(parent);
        }
        out.push_back({e.name, e.kind, &e});
    }
    for (const std::string& p : implied) out.push_back({p, entry_kind::directory, nullptr});
    // The same order as in list_directory, which lets check_row compare the two lists place by
    // place.
    std::stable_sort(out.begin(), out.end(),
                     [](const expected_entry& a, const expected_entry& b) { return a.name < b.name; });
    return out;
}

std::string describe_bytes_difference(const std::string& actual, const std::string& expected) {
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    std::ostringstream s;
    // For abc against abX the offset is 2. When one text is the beginning of the other, it is the
    // length of the shorter one.
    s << actual.size() << " bytes, expected " << expected.size() << "; first difference at offset " << at;
    return s.str();
}

void expect_same_bytes(const std::string& what, const std::string& actual, const std::string& expected) {
    if (actual == expected) return;
    // Short texts are shown whole in the failure; once either is longer than 2048 bytes, the sizes
    // and the first difference are given instead.
    if (actual.size() <= 2048 && expected.size() <= 2048) {
        EXPECT_EQ(actual, expected) << what;
    } else {
        ADD_FAILURE() << what << ": " << describe_bytes_difference(actual, expected);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public.

const std::string& default_program() {
    // The path is set by the build as a macro.
    static const std::string program = TVX_BINARY;
    return program;
}

// Fires as soon as the text is in the output, whatever the program is doing at that moment.
trigger on_text(std::string text, trigger_action action) { return {std::move(text), false, std::move(action)}; }

// Fires when the text is there and the program is also blocked waiting for a key, so the input or
// signal cannot come too early.
trigger at_key_wait(std::string text, trigger_action action) { return {std::move(text), true, std::move(action)}; }

trigger_action send_signal(int signal_number) {
    // The number is captured by value, because the action runs long after this call has returned.
    return [signal_number](child_control& c) { c.send_signal(signal_number); };
}

trigger_action send_input(std::string bytes) {
    return [bytes = std::move(bytes)](child_control& c) { c.send_input(bytes); };
}

trigger_action close_input() {
    return [](child_control& c) { c.close_input(); };
}

// Replaces what differs from build to build or run to run. A stamp counts only directly after the
// banner, so a date elsewhere in the output is compared as it is.
std::string normalise_output(const std::string& raw) {
    static constexpr std::string_view banner = "TORVEX v2.0 (for Linux) - ";
    std::string text = raw;
    for (std::size_t at = text.find(banner); at != std::string::npos; at = text.find(banner, at + 1)) {
        std::size_t stamp = at + banner.size();
        // The replacement has the 20 characters of the stamp, so the rest of the text keeps its
        // place.
        if (is_build_stamp(std::string_view(text).substr(stamp))) text.replace(stamp, 20, "Mmm dd yyyy hh:mm:ss");
    }
    return normalise_temp_names(std::move(text));
}

std::string normalise_name(const std::string& name) { return normalise_temp_names(name); }

// Uses the same words as the expectation built in check_row, for example "exit 1" or "signal 9",
// so the two can be compared as text.
std::string run_result::how_it_ended() const {
    if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
    return "wait status " + std::to_string(wait_status);
}

// Looks by the name on disk, not the normalised one. The pointer leads into this result and is
// null when there is no such entry.
const listed_entry* run_result::before_entry(const std::string& real_name) const {
    for (const listed_entry& e : before) {
        if (e.real_name == real_name) return &e;
    }
    return nullptr;
}

const listed_entry* run_result::after_entry(const std::string& real_name) const {
    for (const listed_entry& e : after) {
        if (e.real_name == real_name) return &e;
    }
    return nullptr;
}

// A problem with the set-up returns early with failure set and no program started. The listing
// afterwards is taken while the scratch directory still exists; its destructor removes it on
// return.
run_result run_row(const row& r) {
    run_result result;
    scratch_dir dir;
    if (dir.path().empty()) {
        result.failure = errno_text("cannot make a temporary directory", errno);
        return result;
    }
    for (const entry& e : r.files_before) {
        std::string problem = make_entry(dir.path(), e);
        if (!problem.empty()) {
            result.failure = problem;
            return result;
        }
    }
    if (r.prepare) r.prepare(dir.path());
    run_process(r, dir.path(), result);
    result.after = list_directory(dir.path());
    return result;
}

void check_row(const row& r, run_result* out) {
    SCOPED_TRACE("row " + r.name);
    run_result result = run_row(r);
    // Copied before the checks, so the caller has the result even when an ASSERT or a skip leaves
    // the function early.
    if (out != nullptr) *out = result;
    // 6 is the length of "skip: ", so the reason is shown without its mark.
    if (result.failure.starts_with("skip: ")) GTEST_SKIP() << result.failure.substr(6);
    ASSERT_TRUE(result.failure.empty()) << result.failure;
    EXPECT_FALSE(result.hung) << "no progress for " << r.guard_seconds << " s: killed";
    EXPECT_TRUE(result.triggers_all_fired) << "a trigger's moment never came";

    expect_same_bytes("standard output", result.normalised_stdout, r.expected_stdout);

    std::string wanted = (r.expected_exit.way == exit_expectation::how::status ? "exit " : "signal ") +
                         std::to_string(r.expected_exit.value);
    EXPECT_EQ(result.how_it_ended(), wanted) << "how the program ended";

    // A row without files_after expects the directory to be as it was set up.
    const std::vector<entry>& after = r.files_after ? *r.files_after : r.files_before;
    std::vector<expected_entry> expected = expected_listing(after);
    std::string expected_text, actual_text;
    for (const expected_entry& e : expected) expected_text += std::string(kind_name(e.kind)) + " " + e.name + "\n";
    for (const listed_entry& e : result.after) actual_text += std::string(kind_name(e.kind)) + " " + e.name + "\n";
    // Kinds and names are compared first, as one text. If they are equal both lists have the same
    // length and order, and only then may the loop below pair them by index.
    EXPECT_EQ(actual_text, expected_text) << "directory listing after the run";
    if (actual_text == expected_text) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const expected_entry& want = expected[i];
            const listed_entry& got = result.after[i];
            // An implied parent directory has nothing further to compare; the listing has already
            // shown that it exists.
            if (want.source == nullptr) continue;
            if (want.kind == entry_kind::file || want.kind == entry_kind::symlink) {
                expect_same_bytes("bytes of " + got.real_name, got.bytes, want.source->bytes);
            }
            // A mode is checked only where the row gives one; the defaults used by make_entry are
            // not. 07777 takes in the set-id and sticky bits.
            if (want.source->mode) {
                EXPECT_EQ(got.st.st_mode & 07777, *want.source->mode)
                    << "mode of " << got.real_name << std::oct << ": 0" << (got.st.st_mode & 07777) << ", expected 0"
                    << *want.source->mode;
            }
        }
    }

    if (r.terminal || r.stderr_to == stderr_target::terminal || r.stdin_from == stdin_source::terminal) {
        // Both are read through the slave, one before the start and one after the exit; without
        // this test the comparison would read an empty optional.
        ASSERT_TRUE(result.terminal_before && result.terminal_after);
        EXPECT_TRUE(*result.terminal_before == *result.terminal_after)
            << "terminal settings not restored: lflag " << std::hex << result.terminal_before->lflag << " -> "
            << result.terminal_after->lflag << ", iflag " << result.terminal_before->iflag << " -> "
            << result.terminal_after->iflag;
    }
}

}  // namespace tvx::e2e
