// The progress line on a terminal: drawn on standard error once a filespec
// has been in process for a second, redrawn as the file is read and at
// once after each message, wiped before the next byte of standard output
// so that the screen ends up as without it; shortened to fit, or drawn
// over the end of a screen line that leaves too few columns, wide
// characters counted as the terminal counts them; seen nearly all the time
// however fast the messages come, at 80 and at 40 columns; never on
// standard output, and nothing of it when standard error is not a
// terminal.
//
// A read of the big file waits at the fault shim's gate, which the test
// opens only once the program's second has certainly passed: the program
// is held at a known call meanwhile, so what it prints does not depend on
// the machine's speed.
#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

struct drawn_line {
    std::string text;
    // Drawn over the end of the text on the screen, from the start of the
    // screen line, where too few columns were left after the cursor.
    bool over_the_text;
};

// Takes each drawn line and the wipe that follows it out of `bytes`, what
// a terminal of `columns` columns got, and returns the lines in order. A
// line goes where the output left the cursor, wiped by backspaces, blanks
// and backspaces; or, over the end of the screen line, as a carriage
// return, the line's text before it and the line, wiped by a carriage
// return, the whole text and blanks over the rest, backspaced. A line
// without its exact wipe stays in. The output is ASCII here: one column a
// byte.
std::vector<drawn_line> take_out_progress(std::string& bytes, std::size_t columns = 80) {
    std::vector<drawn_line> lines;
    std::string rest;
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.compare(at, 3, "  [") == 0) {
            std::size_t close = bytes.find(']', at);
            std::size_t n = close + 1 - at;
            std::string wipe = std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b');
            if (close != std::string::npos && bytes.compare(close + 1, wipe.size(), wipe) == 0) {
                lines.push_back({bytes.substr(at, n), false});
                at = close + 1 + wipe.size();
                continue;
            }
        }
        if (bytes[at] == '\r') {
            // The screen line of the cursor: the end of the output's last
            // line, a whole screen line where it filled one exactly.
            std::string line = rest.substr(rest.find_last_of('\n') + 1);
            std::size_t on_screen = line.size() % columns;
            if (on_screen == 0 && !line.empty()) on_screen = columns;
            std::string screen_line = line.substr(line.size() - on_screen);
            std::size_t open = bytes.find("  [", at), close = bytes.find(']', open);
            if (open != std::string::npos && close != std::string::npos && close + 1 - open < columns) {
                std::string text = bytes.substr(open, close + 1 - open);
                std::size_t blanks = screen_line.size() + 1 < columns ? columns - 1 - screen_line.size() : 0;
                std::string drawn(1, '\r');
                drawn.append(screen_line, 0, columns - 1 - text.size()).append(text);
                std::string wipe(1, '\r');
                wipe.append(screen_line).append(blanks, ' ').append(blanks, '\b');
                if (bytes.compare(at, drawn.size(), drawn) == 0 &&
                    bytes.compare(at + drawn.size(), wipe.size(), wipe) == 0) {
                    lines.push_back({text, true});
                    at += drawn.size() + wipe.size();
                    continue;
                }
            }
        }
        rest += bytes[at++];
    }
    bytes = rest;
    return lines;
}

// A terminal of `columns` columns as a screen shows what it is sent: a
// line feed starts a new line (as a terminal with its usual output
// settings makes it), a carriage return goes to the start of the line, a
// backspace one column back, and every other character takes the cursor's
// place; one that does not fit after the cursor goes to the next line.
// Characters are UTF-8: most East Asian ones take two columns (writing
// over either half of one blanks it), a combining mark none. Rows are
// never scrolled away.
class screen {
public:
    explicit screen(std::size_t columns) : columns_(columns) {}

    void apply(std::string_view bytes) {
        for (char c : bytes) {
            auto byte = static_cast<unsigned char>(c);
            if (!pending_.empty() || byte >= 0x80) {
                pending_ += c;
                auto lead = static_cast<unsigned char>(pending_[0]);
                std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
                if (pending_.size() == length) put(std::exchange(pending_, {}));
            } else if (c == '\n') {
                new_row();
            } else if (c == '\r') {
                column_ = 0;
            } else if (c == '\b') {
                // Neither happens where the program keeps count: a
                // backspace at the start of a line goes nowhere, and one
                // after the last column is not the same on every terminal.
                if (column_ == 0) ++lost_backspaces_;
                if (column_ == columns_) ++lost_backspaces_;
                if (column_ > 0) --column_;
            } else {
                put(std::string(1, c));
            }
        }
    }

    // The screen's text; blanks at the ends of rows do not show.
    std::string text() const {
        std::string all;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (i > 0) all += '\n';
            all += row_text(i);
        }
        return all;
    }

    std::string cursor_row() const { return row_text(row_); }
    int lost_backspaces() const { return lost_backspaces_; }

private:
    // The second column of a wide character.
    static constexpr const char* second_half = "";

    static std::size_t columns_of(std::string_view character) {
        if (character.size() == 1) return 1;
        auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(character[i])); };
        char32_t c = character.size() == 2   ? (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F)
                     : character.size() == 3 ? (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)
                                             : (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 |
                                                   (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
        if (c >= 0x0300 && c <= 0x036F) return 0;
        if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
            (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x1F300 && c <= 0x1FAFF)) {
            return 2;
        }
        return 1;
    }

    void put(const std::string& character) {
        std::size_t width = columns_of(character);
        std::vector<std::string>& row = rows_[row_];
        if (width == 0) {
            std::size_t before = column_;
            while (before > 0 && row.size() >= before && row[before - 1] == second_half) --before;
            if (before > 0 && row.size() >= before) row[before - 1] += character;
            return;
        }
        if (column_ + width > columns_) new_row();
        std::vector<std::string>& cells = rows_[row_];
        if (cells.size() < column_ + width + 1) cells.resize(column_ + width + 1, " ");
        for (std::size_t c = column_; c < column_ + width; ++c) {
            if (cells[c] == second_half && c > 0) cells[c - 1] = " ";
            if (cells[c + 1] == second_half) cells[c + 1] = " ";
        }
        cells[column_] = character;
        if (width == 2) cells[column_ + 1] = second_half;
        column_ += width;
    }

    std::string row_text(std::size_t i) const {
        std::string line;
        for (const std::string& cell : rows_[i]) line += cell;
        line.erase(line.find_last_not_of(' ') + 1);
        return line;
    }

    void new_row() {
        rows_.emplace_back();
        ++row_;
        column_ = 0;
    }

    std::size_t columns_;
    std::vector<std::vector<std::string>> rows_{1};
    std::size_t row_ = 0, column_ = 0;
    std::string pending_;
    int lost_backspaces_ = 0;
};

std::string screen_after(const std::string& bytes, std::size_t columns = 80) {
    screen s(columns);
    s.apply(bytes);
    EXPECT_EQ(s.lost_backspaces(), 0) << "a backspace that does not come back to where it should";
    return s.text();
}

// The percentage a line shows ("  [1 files; B.BIN 3% of 1.0 MiB]",
// "  [1 files; 3%]"), or -1 where it shows none.
int share_shown(const std::string& line) {
    std::size_t percent = line.rfind('%');
    if (percent == std::string::npos) return -1;
    std::size_t digits = line.find_last_not_of("0123456789", percent - 1) + 1;
    if (digits == percent || percent - digits > 3) return -1;
    return std::stoi(line.substr(digits, percent - digits));
}

// Drawn after the first second, then again after the third read, with
// more read, and at once after each message: the share never goes back.
void expect_drawn_and_redrawn(const scenario& sc, const std::vector<drawn_line>& lines) {
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].text.starts_with(sc.line_head) && lines[0].text.ends_with("% of 1.0 MiB]")) << lines[0].text;
    std::set<int> below_all;
    int last = 0;
    for (const drawn_line& line : lines) {
        int share = share_shown(line.text);
        EXPECT_GE(share, last) << line.text;
        if (share < 100) below_all.insert(share);
        last = share;
    }
    EXPECT_GE(below_all.size(), 2u) << "drawn after the first second, and again after the third read";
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
        std::vector<drawn_line> lines = take_out_progress(rest);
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

// The name of the file ahead holds characters of two columns (twelve wide
// ones) and one of none (a combining accent): its announcement takes 70
// columns while B.BIN is read, which leaves 9 after it, too few even for
// the short form, so the line goes over the end of the announcement.
// Taken as one column a character, the line would go after it and wrap.
TEST(Progress, WideCharactersTakeTheirColumns) {
    const std::string name = "A\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8"
                             "\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8"
                             "e\xCC\x81.BIN";
    const scenario wide = {
        .before = {{.name = name, .bytes = "a"}, {.name = "B.BIN", .bytes = big_file + "a"}},
        .after = {{.name = name, .bytes = "b"}, {.name = "B.BIN", .bytes = big_file + "b"}},
        .plain_output = "\nProcessing file pattern < *.BIN >."
                        "\nReplacing << a >> with << b >> in << " + name + " >> 1 TIME"
                        "\nReplacing << a >> with << b >> in << B.BIN >> 1 TIME"
                        "\n\n<< a >> replaced with << b >> in << 2 >> files\n     for file pattern < *.BIN >.\n",
        .line_head = "  [1 files; ",
    };
    progress_run run;
    run_with_gated_reads(wide, true, e2e::stderr_target::terminal, run);
    if (testing::Test::IsSkipped()) return;
    const std::string& bytes = run.result.raw_stdout;
    EXPECT_EQ(screen_after(bytes), screen_after(wide.plain_output));
    std::size_t announcement = bytes.find(" >>\r");
    ASSERT_NE(announcement, std::string::npos) << "the line goes over the announcement, from its start";
    EXPECT_TRUE(bytes.compare(announcement + 4, 38, "Replacing << a >> with << b >> in << A") == 0);
    std::size_t line = bytes.find("  [1 files; ", announcement), close = bytes.find(']', line);
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(bytes.find(" of ", line), bytes.find(" of ", close)) << "the short form: " << bytes.substr(line, close - line);
}

// A stop and a break while the line shows: their messages wipe it and
// bring it back like any other, and the end of the run wipes it for good,
// so the screen is the plain output's.
TEST(Progress, GoneAtEveryEnd) {
    const std::string unchanged_files =
        "\nFILE: B.BIN was in process but un-modified.\n\n"
        "\n\n<< a >> replaced with << b >> in << 0 >> files\n     for file pattern < *.BIN >.\n";
    const struct {
        std::string name, rules;
        bool breaks;
        std::string plain_output;
        e2e::exit_expectation end;
    } rows[] = {
        {.name = "stop_at_a_read_error",
         .rules = "read:1:gate:B.BIN;read:3:EIO:B.BIN",
         .breaks = false,
         .plain_output = "\nProcessing file pattern < *.BIN >."
                         "\n\nERROR: << Input/output error >> while reading file B.BIN.\n" +
                         unchanged_files,
         .end = e2e::exits_with(1)},
        {.name = "break_while_reading",
         .rules = "read:1:gate:B.BIN;read:3:gate:B.BIN",
         .breaks = true,
         .plain_output = "\nProcessing file pattern < *.BIN >.\nProgram terminated by user.\n" + unchanged_files,
         .end = e2e::dies_by(SIGINT)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The first read waits past the program's first second; the third
        // gets the signal, where the row sends one.
        e2e::shim_gate gate([&](e2e::shim_gate& g, const e2e::announcement& a) {
            if (a.call == "read 1") std::this_thread::sleep_for(1100ms);
            if (a.call == "read 3" && r.breaks) ::kill(static_cast<pid_t>(a.pid), SIGINT);
            g.release();
        });
        std::vector<std::string> env = e2e::shim_env(r.rules);
        for (const std::string& e : gate.env()) env.push_back(e);
        e2e::run_result result = e2e::run_row({
            .name = r.name,
            .files_before = a_unchanged.before,
            .args = {"a", "b", "*.BIN"},
            .terminal = true,
            .stderr_to = e2e::stderr_target::terminal,
            .env = env,
        });
        (void)gate.finish();
        if (result.failure.starts_with("skip: ")) GTEST_SKIP() << result.failure.substr(6);
        ASSERT_EQ(result.failure, "");
        EXPECT_EQ(result.how_it_ended(), (r.end.way == e2e::exit_expectation::how::status ? "exit " : "signal ") +
                                             std::to_string(r.end.value));
        const e2e::listed_entry* big = result.after_entry("B.BIN");
        EXPECT_TRUE(big != nullptr && big->bytes == a_unchanged.before[1].bytes);
        EXPECT_EQ(result.after.size(), 2u) << "no work file is left";
        std::string rest = result.raw_stdout;
        std::vector<drawn_line> lines = take_out_progress(rest);
        EXPECT_EQ(rest, r.plain_output);
        EXPECT_GE(lines.size(), 2u) << "the line showed before the end and after its first message";
        EXPECT_EQ(screen_after(result.raw_stdout), screen_after(r.plain_output));
    }
}

TEST(Progress, NeverOnStandardOutput) {
    progress_run run;
    run_with_gated_reads(a_unchanged, false, e2e::stderr_target::terminal, run);
    if (testing::Test::IsSkipped()) return;
    EXPECT_EQ(run.result.raw_stdout, a_unchanged.plain_output);
    std::string rest = run.result.raw_stderr;
    std::vector<drawn_line> lines = take_out_progress(rest);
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

// True when `row` shows a progress line: "[" and a count of files.
bool shows_progress(const std::string& row) {
    for (std::size_t at = row.find('['); at != std::string::npos; at = row.find('[', at + 1)) {
        std::size_t end = at + 1;
        while (end < row.size() && (std::isdigit(static_cast<unsigned char>(row[end])) || row[end] == ',')) ++end;
        if (end > at + 1 && row.compare(end, 6, " files") == 0) return true;
    }
    return false;
}

struct visibility {
    // From the moment the line first shows to the moment it goes for the
    // last time, and the part of that time it shows.
    double window_seconds = 0;
    double share = 0;
};

// Replays the terminal's bytes at the times they came and looks after
// each arrival whether the cursor's row shows the line.
visibility visibility_of(const e2e::run_result& result, std::size_t columns) {
    using clock = std::chrono::steady_clock;
    screen s(columns);
    std::size_t applied = 0;
    std::optional<clock::time_point> first, shown_since, last_gone;
    clock::duration shown{};
    for (const e2e::output_arrival& arrival : result.arrivals) {
        s.apply(std::string_view(result.raw_stdout).substr(applied, arrival.size - applied));
        applied = arrival.size;
        bool now = shows_progress(s.cursor_row());
        if (now && !shown_since) {
            shown_since = arrival.at;
            if (!first) first = arrival.at;
        } else if (!now && shown_since) {
            shown += arrival.at - *shown_since;
            shown_since.reset();
            last_gone = arrival.at;
        }
    }
    visibility v;
    if (!first || !last_gone) return v;
    v.window_seconds = std::chrono::duration<double>(*last_gone - *first).count();
    v.share = std::chrono::duration<double>(shown).count() / v.window_seconds;
    return v;
}

// A run that prints a line every few milliseconds for a few seconds: 700
// small files, each read held at the gate for 2 ms. Their names grow by
// one column from file to file, 37 times over, so that the cursor comes to
// every column of an 80-column and a 40-column line, the last one too.
// The share of the time that the line shows is measured from the stream
// as it came, from its first drawing to its last wipe, and printed; the
// test asks only for a floor far below it.
TEST(Progress, SeenWhileMessagesComeFast) {
    listing before, after;
    std::string plain = "\nProcessing file pattern < *.TXT >.";
    for (int i = 0; i < 700; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        std::string name = number + std::string(static_cast<std::size_t>(i % 37), '-') + ".txt";
        before.push_back({.name = name, .bytes = "xa"});
        after.push_back({.name = name, .bytes = "xb"});
        plain += "\nReplacing << a >> with << b >> in << " + name + " >> 1 TIME";
    }
    plain += "\n\n<< a >> replaced with << b >> in << 700 >> files\n     for file pattern < *.TXT >.\n";

    for (unsigned columns : {80u, 40u}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        e2e::shim_gate gate([](e2e::shim_gate& g, const e2e::announcement&) {
            std::this_thread::sleep_for(2ms);
            g.release();
        });
        std::vector<std::string> env = e2e::shim_env("read:1+:gate:*.txt");
        for (const std::string& e : gate.env()) env.push_back(e);
        const e2e::row row{
            .name = "many_files_" + std::to_string(columns),
            .files_before = before,
            .args = {"a", "b", "*.txt"},
            .terminal = true,
            .stderr_to = e2e::stderr_target::terminal,
            .columns = columns,
            .env = env,
            .files_after = after,
        };
        e2e::run_result result = e2e::run_row(row);
        (void)gate.finish();
        if (result.failure.starts_with("skip: ")) GTEST_SKIP() << result.failure.substr(6);
        ASSERT_EQ(result.failure, "");
        EXPECT_EQ(result.how_it_ended(), "exit 0");
        EXPECT_EQ(result.after.size(), after.size()) << "no work file is left";
        for (const e2e::entry& e : after) {
            const e2e::listed_entry* got = result.after_entry(e.name);
            EXPECT_TRUE(got != nullptr && got->bytes == e.bytes) << e.name;
        }
        EXPECT_EQ(screen_after(result.raw_stdout, columns), screen_after(plain, columns));
        // Everything but the drawn lines and their wipes is the output
        // itself, byte for byte; and the line took each of its forms.
        std::string rest = result.raw_stdout;
        std::vector<drawn_line> lines = take_out_progress(rest, columns);
        EXPECT_EQ(rest, plain);
        std::size_t over_the_text = 0, cut = 0, without_name = 0;
        for (const drawn_line& line : lines) {
            if (line.over_the_text) ++over_the_text;
            if (line.text.find("...") != std::string::npos) ++cut;
            if (line.text.find(".txt") == std::string::npos) ++without_name;
        }
        std::printf("%zu lines drawn at %u columns: %zu over the text, %zu with the name cut, %zu without it\n",
                    lines.size(), columns, over_the_text, cut, without_name);
        EXPECT_GT(over_the_text, 0u);
        EXPECT_GT(cut, 0u);
        EXPECT_GT(without_name, 0u);
        visibility v = visibility_of(result, columns);
        std::printf("progress line shown %.1f%% of %.2f s at %u columns\n", v.share * 100, v.window_seconds, columns);
        RecordProperty("shown_per_mille_at_" + std::to_string(columns), static_cast<int>(v.share * 1000));
        EXPECT_GT(v.window_seconds, 1.0) << "a run of a few seconds";
        EXPECT_GT(v.share, 0.9);
    }
}

}  // namespace
