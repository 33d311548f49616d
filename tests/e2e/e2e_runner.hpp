// Runs the built tvx binary over one table row: a fresh directory with the
// row's files, the row's arguments, standard input and environment; then
// compares standard output byte for byte, the way the program ended, the
// directory listing and every file's bytes.
//
// A row, in short:
//
//     const e2e::row r{
//         .name = "one_tab",
//         .files_before = {{.name = "A.TXT", .bytes = "a\tb"}},
//         .args = {"\\x09", " ", "A.TXT"},
//         .expected_stdout = "\nProcessing file pattern < A.TXT >. ...",
//         .expected_exit = e2e::exits_with(0),
//         .files_after = std::vector<e2e::entry>{{.name = "A.TXT", .bytes = "a b"}},
//     };
//     e2e::check_row(r);
//
// Normalising: in the captured standard output, and only there, the
// banner's build date and time ("TORVEX v2.0 (for Linux) - Mmm dd yyyy
// hh:mm:ss", a real month, two-digit day with its leading zero, four-digit
// year, two-digit hours, minutes and seconds) read as the literal text
// "Mmm dd yyyy hh:mm:ss"; and in the output and in the listing every
// temporary name TVX + 5 letters or digits + .TMP reads as "TVX?????.TMP".
// Expected texts are written with these placeholders; a leftover work file
// therefore shows up as an entry "TVX?????.TMP" that the row did not expect.
//
// User breaks and other events at an observable point: a row's triggers fire
// in order, each once its text has appeared on standard output (after the
// previous trigger's text), optionally also waiting until the program is
// blocked reading its standard input (the help screen's key wait), which is
// the only safe moment to send a key to a terminal or a break request to a
// program that is waiting for a key. Nothing here ever sleeps; a run that
// shows no progress for `row::guard_seconds` is killed and fails the row as
// hung, which is a guard against a hanging suite, not a time assertion.
//
// The program starts with every signal at its default disposition and none
// blocked, whatever the test process inherited; its standard error is the
// test's own, so a sanitizer's report shows in the test log, unless the row
// sends it to a pipe or to the terminal.
//
// Terminal mode: standard input and standard output are the slave of a
// fresh pseudo-terminal, set up like an interactive terminal (line editing,
// echo and signal characters on) except that output post-processing is off,
// so the captured bytes are exactly what the program wrote (no line feed
// turns into carriage return and line feed). A key the program let the
// terminal echo therefore shows up in the captured output. The terminal has
// 80 columns (or the row's) and 24 lines. The settings are read before the
// start and after the end, and `check_row` expects them equal. Standard
// error may be the same terminal (what a screen shows, both outputs in the
// order they were written), or the terminal alone while standard output is
// a pipe; so may standard input, with standard output a pipe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include "generated/build_config.hpp"

namespace tvx::e2e {

// The built binary under test.
const std::string& default_program();

enum class entry_kind { file, directory, symlink, fifo, other };

// One entry of the run's directory. `name` is relative to the directory,
// with '/' between its parts; parent directories that the row does not list
// are made (mode 0755) and expected (mode not compared) implicitly.
struct entry {
    std::string name{};
    // A file's contents, or the target of a symbolic link.
    std::string bytes{};
    entry_kind kind = entry_kind::file;
    // Permission bits (07777 mask). Before the run: the mode the entry is
    // given (default 0644 for files and FIFOs, 0755 for directories; links
    // have none). After the run: compared only when set.
    std::optional<mode_t> mode{};
};

// Where the program's standard error goes.
enum class stderr_target {
    test,      // the test's own, so that a sanitizer's report shows in the log
    pipe,      // a pipe, captured in `run_result::raw_stderr`
    terminal,  // the pseudo-terminal: in terminal mode it is mixed into the
               // captured output as a screen gets it; else captured in
               // `run_result::raw_stderr`
};

// Where the program's standard input comes from.
enum class stdin_source {
    pipe,            // a pipe: `stdin_bytes` are written, then it is closed
    pipe_kept_open,  // a pipe holding `stdin_bytes`, closed only after the end
    dev_null,        // /dev/null
    closed,          // descriptor 0 is not open in the program
    terminal,        // the pseudo-terminal alone (standard output a pipe):
                     // keys go through a trigger
};

// How the program must end.
struct exit_expectation {
    enum class how { status, signal } way;
    int value;
    bool operator==(const exit_expectation&) const = default;
};
constexpr exit_expectation exits_with(int status) { return {exit_expectation::how::status, status}; }
constexpr exit_expectation dies_by(int signal_number) { return {exit_expectation::how::signal, signal_number}; }

// What a trigger may do to the running program.
class child_control {
public:
    virtual ~child_control() = default;
    virtual pid_t pid() const = 0;
    // Sends `signal_number` to the program.
    virtual void send_signal(int signal_number) = 0;
    // Writes to the program's input: the terminal (as typed keys) in
    // terminal mode, else the stdin pipe while it is open.
    virtual void send_input(const std::string& bytes) = 0;
    // Closes the stdin pipe (pipe modes only).
    virtual void close_input() = 0;
    // The standard output captured so far, not normalised.
    virtual const std::string& output_so_far() const = 0;
};

using trigger_action = std::function<void(child_control&)>;

struct trigger {
    std::string text{};
    // Also wait until the program is blocked reading descriptor 0 (the
    // started process itself, not a process that it starts in turn).
    bool at_key_wait = false;
    trigger_action action{};
};

// Fires once `text` has appeared on standard output.
trigger on_text(std::string text, trigger_action action);
// Fires once `text` has appeared and the program waits for its key.
trigger at_key_wait(std::string text, trigger_action action);
// Ready-made actions.
trigger_action send_signal(int signal_number);
trigger_action send_input(std::string bytes);
trigger_action close_input();

struct row {
    std::string name{};
    std::vector<entry> files_before{};
    std::vector<std::string> args{};
    // Written into the stdin pipe before the program starts, so at most a
    // pipe's capacity (64 KiB); more input goes through a trigger.
    std::string stdin_bytes{};
    stdin_source stdin_from = stdin_source::pipe;
    // Standard input and output on a pseudo-terminal (`stdin_from` and
    // `stdin_bytes` are then unused: send keys through a trigger).
    bool terminal = false;
    stderr_target stderr_to = stderr_target::test;
    // The width of the pseudo-terminal.
    unsigned columns = 80;
    // Extra environment, "NAME=value" each, over the test's own environment
    // (e.g. LD_PRELOAD of a shim and the variables it reads). A row that
    // preloads the fault shim (shim_env) into tvx (the default program, or
    // one whose file name begins with "tvx") runs it with "--jobs=1" before
    // `args`, unless the leading options of `args` give --jobs: the shim
    // counts every thread's calls, and the rows aim at calls counted on one
    // thread in one order.
    std::vector<std::string> env{};
    // Put before the program on the command line (e.g. a wrapper that
    // enters a namespace and then runs "$@"); found through PATH.
    std::vector<std::string> launcher{};
    // The program; default_program() when empty.
    std::string program{};
    // Runs in the fresh directory after the files are written and before
    // the start (fixtures the entry table cannot describe).
    std::function<void(const std::filesystem::path& dir)> prepare{};
    std::vector<trigger> triggers{};
    std::string expected_stdout{};
    exit_expectation expected_exit = exits_with(0);
    // Every entry after the run; nullopt: exactly `files_before`.
    std::optional<std::vector<entry>> files_after{};
    int guard_seconds = 120;
};

// One entry found in the directory before or after the run.
struct listed_entry {
    std::string name;       // normalised (temporary names read TVX?????.TMP)
    std::string real_name;  // as on disk
    entry_kind kind = entry_kind::other;
    std::string bytes;      // file contents or link target
    struct stat st {};
    // Extended attributes of a file: name -> value.
    std::map<std::string, std::string> xattrs;
};

struct terminal_settings {
    tcflag_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    std::vector<cc_t> cc;
    bool operator==(const terminal_settings&) const = default;
};

// The captured standard output had `size` bytes at `at`, when a read
// brought more.
struct output_arrival {
    std::chrono::steady_clock::time_point at;
    std::size_t size;
};

struct run_result {
    std::string raw_stdout;
    // One for each read that brought bytes, in order: the timing of the
    // output as the test saw it.
    std::vector<output_arrival> arrivals;
    std::string normalised_stdout;
    // Standard error, when the row sends it to a pipe, or alone to the
    // terminal.
    std::string raw_stderr;
    int wait_status = 0;
    bool hung = false;            // killed by the guard
    bool triggers_all_fired = false;
    std::vector<listed_entry> before;  // listing right before the start
    std::vector<listed_entry> after;   // listing after the end
    std::optional<terminal_settings> terminal_before, terminal_after;
    std::string failure;  // why the run itself could not be made, or empty

    // "exit N" or "signal N".
    std::string how_it_ended() const;
    const listed_entry* before_entry(const std::string& real_name) const;
    const listed_entry* after_entry(const std::string& real_name) const;
};

// Runs the row and reports what happened; asserts nothing. The directory is
// removed before it returns.
run_result run_row(const row& r);

// Runs the row and expects (gtest EXPECT_*) its stdout, its end, its
// listing, every file's bytes and the modes it names; in terminal mode also
// that the terminal's settings after equal those before. What happened is
// copied to `*result` when given, for checks of the caller's own (time
// stamps, inodes). Where the machine refuses a tool (no pseudo-terminal, no
// way to see the key wait) the test is skipped with the reason: a caller
// that goes on checking tests `testing::Test::IsSkipped()` first.
void check_row(const row& r, run_result* result = nullptr);

// The normalising described at the top, for callers that compare texts of
// their own.
std::string normalise_output(const std::string& raw);
std::string normalise_name(const std::string& name);

}  // namespace tvx::e2e
