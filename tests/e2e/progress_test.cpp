// The progress line on a terminal: drawn on standard error once a filespec
// has been in process for a second, redrawn as the file is read, wiped
// before the next byte of standard output so that the screen ends up as
// without it; never on standard output, and nothing of it when standard
// error is not a terminal.
//
// A read of the big file waits at the fault shim's gate, which the test
// opens only once the program's second has certainly passed: the program
// is held at a known call meanwhile, so what it prints does not depend on
// the machine's speed.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "shim_support.hpp"

namespace {

namespace e2e = tvx::e2e;
using listing = std::vector<e2e::entry>;
using namespace std::chrono_literals;

const std::string big_file(1024 * 1024 - 1, 'x');

// A.BIN is done by the time B.BIN, 1 MiB with its one occurrence at the
// end, is read.
struct scenario {
    listing before, after;
    std::string plain_output;
    // How every drawn line begins: its percentage and "% of 1.0 MiB]"
    // follow.
    std::string line_head;
};

// Nothing is printed for A.BIN: the line has the room after the pattern
// line for the whole text.
const scenario a_unchanged = {
    .before = {{.name = "A.BIN", .bytes = "x"}, {.name = "B.BIN", .bytes = big_file + "a"}},
    .after = {{.name = "A.BIN", .bytes = "x"}, {.name = "B.BIN", .bytes = big_file + "b"}},
    .plain_output = "\nProcessing file pattern < *.BIN >."
                    "\nReplacing << a >> with << b >> in << B.BIN >> 1 TIME"
                    "\n\n<< a >> replaced with << b >> in << 1 >> files\n     for file pattern < *.BIN >.\n",
    .line_head = "  [1 files; B.BIN ",
};

// ABCDEFG.BIN's announcement takes 51 of the 80 columns while B.BIN is
// read (its count line waits for its commit in the group): the whole text
// would wrap, so the line leaves the name out.
const scenario a_changed = {
    .before = {{.name = "ABCDEFG.BIN", .bytes = "a"}, {.name = "B.BIN", .bytes = big_file + "a"}},
    .after = {{.name = "ABCDEFG.BIN", .bytes = "b"}, {.name = "B.BIN", .bytes = big_file + "b"}},
    .plain_output = "\nProcessing file pattern < *.BIN >."
                    "\nReplacing << a >> with << b >> in << ABCDEFG.BIN >> 1 TIME"
                    "\nReplacing << a >> with << b >> in << B.BIN >> 1 TIME"
                    "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < *.BIN >.\n",
    .line_head = "  [1 files; ",
};

// The gate holds B.BIN's first read past the program's first second, and
// its third read past the time between two drawings.
const std::string gated_reads = "read:1:gate:B.BIN;read:3:gate:B.BIN";

void hold_reads(e2e::shim_gate& gate, const e2e::announcement& a) {
    auto announced = std::chrono::steady_clock::now();
    const std::string& call = a.call;
    if (call == "read 1") std::this_thread::sleep_until(announced + 1100ms);
    if (call == "read 3") std::this_thread::sleep_until(announced + 300ms);
    gate.release();
}

struct progress_run {
    e2e::run_result result;
    std::vector<std::string> calls;
};

// Runs the row with B.BIN's reads held at the gate. With both outputs on
// the terminal the caller compares the output itself, once the progress
// is taken out of it; otherwise standard output must be the plain output.
void run_with_gated_reads(const scenario& sc, bool stdout_on_terminal, e2e::stderr_target stderr_to,
                          progress_run& run) {
    e2e::shim_gate gate(hold_reads);
    std::vector<std::string> env = e2e::shim_env(gated_reads);
    for (const std::string& e : gate.env()) env.push_back(e);
    const e2e::row row{
        .name = std::string(stdout_on_terminal ? "stdout_terminal" : "stdout_pipe") +
                (stderr_to == e2e::stderr_target::terminal ? "_stderr_terminal" : "_stderr_pipe"),
        .files_before = sc.before,
        .args = {"a", "b", "*.BIN"},
        .terminal = stdout_on_terminal,
        .stderr_to = stderr_to,
        .env = env,
        .expected_stdout = sc.plain_output,
        .files_after = sc.after,
    };
    if (stdout_on_terminal && stderr_to == e2e::stderr_target::terminal) {
        SCOPED_TRACE("row " + row.name);
        run.result = e2e::run_row(row);
        if (run.result.failure.starts_with("skip: ")) GTEST_SKIP() << run.result.failure.substr(6);
        EXPECT_EQ(run.result.failure, "");
        EXPECT_EQ(run.result.how_it_ended(), "exit 0");
        const e2e::listed_entry* changed = run.result.after_entry("B.BIN");
        EXPECT_TRUE(changed != nullptr && changed->bytes == sc.after[1].bytes);
        EXPECT_EQ(run.result.after.size(), 2u) << "no work file is left";
        EXPECT_TRUE(run.result.terminal_before == run.result.terminal_after);
    } else {
        e2e::check_row(row, &run.result);
    }
    for (const e2e::announcement& a : gate.finish()) run.calls.push_back(a.call);
}

// Takes each drawn line and the wipe that follows it out of `bytes`, and
// returns the lines in order. A line without its exact wipe stays in.
std::vector<std::string> take_out_progress(std::string& bytes) {
    std::vector<std::string> lines;
    for (std::size_t at = bytes.find("  ["); at != std::string::npos; at = bytes.find("  [", at)) {
        std::size_t close = bytes.find(']', at);
        if (close == std::string::npos) break;
        std::size_t n = close + 1 - at;
        std::string wipe = std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b');
        if (bytes.compare(close + 1, wipe.size(), wipe) != 0) {
            at = close;
            continue;
        }
        lines.push_back(bytes.substr(at, n));
        bytes.erase(at, n + wipe.size());
    }
    return lines;
}

// What a screen shows after `bytes`: a line feed starts a new line, a
// carriage return goes to its start, a backspace one column back, and
// every other byte takes the cursor's place; blanks at the ends of lines
// do not show.
std::string screen_after(const std::string& bytes) {
    std::vector<std::string> rows(1);
    std::size_t row = 0, column = 0;
    for (char c : bytes) {
        if (c == '\n') {
            rows.emplace_back();
            ++row;
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            if (column > 0) --column;
        } else {
            if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    std::string screen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string line = rows[i];
        line.erase(line.find_last_not_of(' ') + 1);
        screen += (i > 0 ? "\n" : "") + line;
    }
    return screen;
}

// "  [1 files; B.BIN 3% of 1.0 MiB]" after `head` "  [1 files; B.BIN ": the
// percentage, or -1 when the line has another form.
int share_shown(const std::string& head, const std::string& line) {
    const std::string tail = "% of 1.0 MiB]";
    if (!line.starts_with(head) || !line.ends_with(tail) || line.size() <= head.size() + tail.size()) return -1;
    std::string digits = line.substr(head.size(), line.size() - head.size() - tail.size());
    if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

void expect_drawn_and_redrawn(const scenario& sc, const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 2u) << "drawn after the first second, and again after the third read";
    int last = 0;
    for (const std::string& line : lines) {
        int share = share_shown(sc.line_head, line);
        EXPECT_GT(share, last) << line;
        EXPECT_LT(share, 100) << line;
        last = share;
    }
}

TEST(Progress, DrawnOnTheTerminalAndWipedBeforeEachMessage) {
    for (const scenario* sc : {&a_unchanged, &a_changed}) {
        SCOPED_TRACE(sc->line_head);
        progress_run run;
        run_with_gated_reads(*sc, true, e2e::stderr_target::terminal, run);
        if (testing::Test::IsSkipped()) return;
        EXPECT_EQ(run.calls, (std::vector<std::string>{"read 1", "read 3"}));
        const std::string& screen = run.result.normalised_stdout;
        std::string rest = screen;
        std::vector<std::string> lines = take_out_progress(rest);
        // Everything but the drawn lines and their wipes is the output
        // itself, byte for byte, and the screen shows nothing else.
        EXPECT_EQ(rest, sc->plain_output);
        EXPECT_EQ(screen_after(screen), screen_after(sc->plain_output));
        expect_drawn_and_redrawn(*sc, lines);
        // Drawn where the last message left the cursor, B.BIN's first
        // read: before its announcement, which the wipe let through.
        std::size_t first_line = screen.find(sc->line_head);
        std::size_t announcement = screen.find("Replacing << a >> with << b >> in << B.BIN >>");
        EXPECT_LT(first_line, announcement);
        EXPECT_NE(screen[first_line - 1], '\n');
    }
}

TEST(Progress, NeverOnStandardOutput) {
    progress_run run;
    run_with_gated_reads(a_unchanged, false, e2e::stderr_target::terminal, run);
    if (testing::Test::IsSkipped()) return;
    EXPECT_EQ(run.result.raw_stdout, a_unchanged.plain_output);
    std::string rest = run.result.raw_stderr;
    std::vector<std::string> lines = take_out_progress(rest);
    EXPECT_EQ(rest, "") << "the terminal gets the line and its wipes, nothing else";
    expect_drawn_and_redrawn(a_unchanged, lines);
}

TEST(Progress, NothingWhenStandardErrorIsNotATerminal) {
    for (bool stdout_on_terminal : {true, false}) {
        progress_run run;
        run_with_gated_reads(a_unchanged, stdout_on_terminal, e2e::stderr_target::pipe, run);
        if (testing::Test::IsSkipped()) return;
        EXPECT_EQ(run.result.raw_stdout, a_unchanged.plain_output);
        EXPECT_EQ(run.result.raw_stderr, "");
    }
}

}  // namespace
