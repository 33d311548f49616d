// The runner itself: what it normalises and what it would catch. A runner
// that let an echoed key, an unrestored terminal or a leftover work file go
// by would make every end-to-end row pass for the wrong reason, so these
// rows drive it with small shell commands that do exactly those things.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_runner.hpp"
#include "shim_support.hpp"

namespace {

using namespace std::string_literals;
namespace e2e = tvx::e2e;

// Rows whose name ends in stays hold the same text on both sides: they mark how far the pattern
// may reach. A stamp that is nearly right, or one that stands outside the banner, has to come
// through unchanged, or a real fault in the program's output would be hidden.
TEST(Runner, NormalisesOnlyTheBuildStampAndTemporaryNames) {
    // The placeholder stamp is as long as the real one, 20 characters. A temporary name is TVX,
    // five upper-case letters or digits, then .TMP: AB1C2 fits, AB1C is one short, ab1c2 is lower
    // case and AB-C2 has a hyphen. The s suffix in the last row keeps the zero byte inside the
    // string; a plain literal would end at a.
    const struct {
        std::string name, raw, normalised;
    } rows[] = {
        {.name = "banner_stamp",
         .raw = "\nTORVEX v2.0 (for Linux) - Dec 02 2026 14:24:15\nx",
         .normalised = "\nTORVEX v2.0 (for Linux) - Mmm dd yyyy hh:mm:ss\nx"},
        {.name = "day_without_leading_zero_stays",
         .raw = "TORVEX v2.0 (for Linux) - Dec  2 2026 14:24:15",
         .normalised = "TORVEX v2.0 (for Linux) - Dec  2 2026 14:24:15"},
        {.name = "no_such_month_stays",
         .raw = "TORVEX v2.0 (for Linux) - Foo 02 2026 14:24:15",
         .normalised = "TORVEX v2.0 (for Linux) - Foo 02 2026 14:24:15"},
        {.name = "short_time_stays",
         .raw = "TORVEX v2.0 (for Linux) - Jan 02 2026 4:24:15",
         .normalised = "TORVEX v2.0 (for Linux) - Jan 02 2026 4:24:15"},
        {.name = "stamp_outside_the_banner_stays",
         .raw = "built Dec 02 2026 14:24:15",
         .normalised = "built Dec 02 2026 14:24:15"},
        {.name = "temporary_names",
         .raw = "work file: sub/TVXAB1C2.TMP and TVXZZZZZ.TMP.",
         .normalised = "work file: sub/TVX?????.TMP and TVX?????.TMP."},
        {.name = "not_temporary_names",
         .raw = "TVXab1c2.TMP TVXAB1C.TMP TVXAB1C2.TXT TVXAB-C2.TMP",
         .normalised = "TVXab1c2.TMP TVXAB1C.TMP TVXAB1C2.TXT TVXAB-C2.TMP"},
        {.name = "zero_bytes_kept", .raw = "a\0b"s, .normalised = "a\0b"s},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(e2e::normalise_output(r.raw), r.normalised);
    }
    EXPECT_EQ(e2e::normalise_name("sub/TVX0A1B2.TMP"), "sub/TVX?????.TMP");
}

// Other fields keep their defaults, and callers set what they need on the returned row before
// running it. The script goes to sh -c as one argument, so it needs no quoting beyond the shell's
// own.
e2e::row shell(std::string name, std::string script) {
    return {.name = std::move(name), .args = {"-c", std::move(script)}, .program = "/bin/sh"};
}

TEST(Runner, SeesHowTheProgramEnded) {
    // $$ is the shell's own process number, so the last two scripts make the shell kill itself.
    // SIGTERM is 15 and SIGINT 2; a second shell in between would have turned the first into exit
    // 143 (128 + 15).
    const struct {
        std::string script, ended;
    } rows[] = {
        {.script = "exit 0", .ended = "exit 0"},
        {.script = "exit 3", .ended = "exit 3"},
        {.script = "kill -TERM $$", .ended = "signal 15"},
        {.script = "kill -INT $$", .ended = "signal 2"},
    };
    for (const auto& r : rows) {
        e2e::run_result result = e2e::run_row(shell(r.script, r.script));
        EXPECT_EQ(result.failure, "");
        EXPECT_EQ(result.how_it_ended(), r.ended) << r.script;
    }
}

TEST(Runner, GivesTheRowsInputDirectoryAndEnvironment) {
    // read drops the line end, so abc with its newline prints as abc. On /dev/null read fails at
    // once and the else branch runs. For closed input the script looks for descriptor 0 under
    // /proc, because a failed read alone would not tell a closed descriptor from an empty one.
    const struct {
        std::string name;
        e2e::stdin_source from;
        std::string bytes, script, output;
    } rows[] = {
        {.name = "pipe", .from = e2e::stdin_source::pipe, .bytes = "abc\n", .script = "read x; printf %s \"$x\"",
         .output = "abc"},
        {.name = "dev_null", .from = e2e::stdin_source::dev_null, .bytes = "",
         .script = "if read x; then printf line; else printf end; fi", .output = "end"},
        {.name = "closed", .from = e2e::stdin_source::closed, .bytes = "",
         .script = "if [ -e /proc/self/fd/0 ]; then printf open; else printf closed; fi", .output = "closed"},
        {.name = "directory", .from = e2e::stdin_source::dev_null, .bytes = "", .script = "cat A",
         .output = "in the row's directory"},
        {.name = "environment", .from = e2e::stdin_source::dev_null, .bytes = "",
         .script = "printf %s \"$TVX_E2E_PROBE\"", .output = "from the row"},
    };
    for (const auto& r : rows) {
        e2e::row row = shell(r.name, r.script);
        // Each row gets file A and the variable, though one script reads the file and one the
        // variable. The relative name in cat A works only if the program starts in the row's own
        // directory.
        row.files_before = {{.name = "A", .bytes = "in the row's directory"}};
        row.stdin_bytes = r.bytes;
        row.stdin_from = r.from;
        row.env = {"TVX_E2E_PROBE=from the row"};
        row.expected_stdout = r.output;
        e2e::check_row(row);
    }
}

TEST(Runner, MakesAndListsEveryKindOfEntry) {
    e2e::row row = shell("kinds", "true");
    // d/inner has no entry of its own, so the runner has to make it on the way to d/inner/g. For
    // the link, bytes holds the target. The bytes of f end in a zero byte, which must survive both
    // writing and listing.
    row.files_before = {
        {.name = "f", .bytes = "bytes\0"s, .mode = 0640},
        {.name = "d", .kind = e2e::entry_kind::directory, .mode = 0711},
        {.name = "d/inner/g", .bytes = ""},
        {.name = "l", .bytes = "f", .kind = e2e::entry_kind::symlink},
        {.name = "p", .kind = e2e::entry_kind::fifo},
    };
    e2e::run_result result;
    e2e::check_row(row, &result);
    std::string listed;
    for (const auto& e : result.before) listed += e.name + " ";
    EXPECT_EQ(listed, "d d/inner d/inner/g f l p ");
    // Fatal, because the lines below dereference these pointers.
    ASSERT_TRUE(result.before_entry("f") && result.before_entry("d") && result.before_entry("l") &&
                result.before_entry("p"));
    EXPECT_EQ(result.before_entry("f")->bytes, "bytes\0"s);
    // The mask removes the file type bits. Both modes must arrive as asked for whatever the umask:
    // one of 077 would cut 0640 to 0600.
    EXPECT_EQ(result.before_entry("f")->st.st_mode & 07777, 0640u);
    EXPECT_EQ(result.before_entry("d")->st.st_mode & 07777, 0711u);
    EXPECT_EQ(result.before_entry("l")->kind, e2e::entry_kind::symlink);
    EXPECT_EQ(result.before_entry("l")->bytes, "f");
    EXPECT_EQ(result.before_entry("p")->kind, e2e::entry_kind::fifo);
}

// The fault shim counts every thread's calls: a row that preloads it into
// tvx gets --jobs=1 in front of its arguments, unless its own options give
// the number of jobs. A script named like tvx shows the arguments it got.
TEST(Runner, RunsTvxUnderTheShimOnOneThread) {
    // A jobs option counts as the row's own only among the options in front, with or without a
    // value. After -- or after the first target it is just another target, so --jobs=1 is still
    // added: a, --jobs=3 becomes --jobs=1, a, --jobs=3.
    const struct {
        std::string name;
        std::vector<std::string> args;
        bool shim;
        std::string program, output;
    } rows[] = {
        {.name = "shim", .args = {"a", "b"}, .shim = true, .program = "tvx_args", .output = "--jobs=1\na\nb\n"},
        {.name = "before_other_options", .args = {"--diff", "a"}, .shim = true, .program = "tvx_args",
         .output = "--jobs=1\n--diff\na\n"},
        {.name = "own_jobs", .args = {"--diff", "--jobs=3", "a"}, .shim = true, .program = "tvx_args",
         .output = "--diff\n--jobs=3\na\n"},
        {.name = "own_jobs_without_a_value", .args = {"--jobs", "a"}, .shim = true, .program = "tvx_args",
         .output = "--jobs\na\n"},
        {.name = "jobs_as_a_target", .args = {"--", "--jobs=3"}, .shim = true, .program = "tvx_args",
         .output = "--jobs=1\n--\n--jobs=3\n"},
        {.name = "jobs_after_the_options", .args = {"a", "--jobs=3"}, .shim = true, .program = "tvx_args",
         .output = "--jobs=1\na\n--jobs=3\n"},
        {.name = "no_shim", .args = {"a"}, .shim = false, .program = "tvx_args", .output = "a\n"},
        {.name = "another_program", .args = {"a"}, .shim = true, .program = "args", .output = "a\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // sh runs the file named by program, which has no interpreter line of its own. printf
        // repeats its format for each argument, so every argument comes out on a line of its own
        // and a wrongly joined or misplaced one shows.
        e2e::check_row({
            .name = r.name,
            .files_before = {{.name = r.program, .bytes = "printf '%s\\n' \"$@\"\n", .mode = 0755}},
            .args = r.args,
            .env = r.shim ? e2e::shim_env("") : std::vector<std::string>{},
            .launcher = {"sh"},
            .program = r.program,
            .expected_stdout = r.output,
        });
    }
}

TEST(Runner, CatchesWhatARowMustFailFor) {
    // A file the row did not expect, under its normalised name.
    e2e::run_result leftover = e2e::run_row(shell("leftover", "printf x > TVXAB12C.TMP"));
    ASSERT_EQ(leftover.after.size(), 1u);
    EXPECT_EQ(leftover.after[0].name, "TVX?????.TMP");
    EXPECT_EQ(leftover.after[0].real_name, "TVXAB12C.TMP");

    // A key the terminal echoed shows in the output.
    e2e::row echo = shell("echo", "printf P; read x; printf D");
    echo.terminal = true;
    echo.triggers = {e2e::at_key_wait("P", e2e::send_input("k\n"))};
    e2e::run_result echoed = e2e::run_row(echo);
    // GTEST_SKIP returns from the whole test, so the settings and guard checks below are skipped
    // with it.
    if (echoed.failure.starts_with("skip: ")) GTEST_SKIP() << echoed.failure;
    // The script prints P and D; the k and the line end between them can only come from the
    // terminal's echo.
    EXPECT_EQ(echoed.raw_stdout, "Pk\nD");
    EXPECT_TRUE(echoed.triggers_all_fired);

    // Settings the program changed and left so.
    e2e::row stty = shell("stty", "stty -echo -icanon");
    stty.terminal = true;
    e2e::run_result changed = e2e::run_row(stty);
    ASSERT_TRUE(changed.terminal_before && changed.terminal_after);
    EXPECT_FALSE(*changed.terminal_before == *changed.terminal_after);

    // A wait that never ends is cut by the guard.
    e2e::row hang = shell("hang", "read x");
    // The open pipe gives neither data nor end of file, so read blocks until the guard acts. An
    // input that ended would let the script finish by itself.
    hang.stdin_from = e2e::stdin_source::pipe_kept_open;
    hang.guard_seconds = 1;
    e2e::run_result hung = e2e::run_row(hang);
    EXPECT_TRUE(hung.hung);
    EXPECT_EQ(hung.how_it_ended(), "signal 9");
}

TEST(Runner, SendsStandardErrorWhereTheRowSays) {
    // stty reads the size from its standard input, here the target of standard error. Redirections
    // work from left to right, so <&2 takes the real target before 2>/dev/null hides the complaint
    // a pipe causes, and cols: is left empty.
    const std::string script =
        "if [ -t 1 ]; then printf 'out:tty '; else printf 'out:pipe '; fi; "
        "if [ -t 2 ]; then printf 'err:tty ' >&2; else printf 'err:pipe ' >&2; fi; "
        "printf 'cols:%s ' \"$(stty size <&2 2>/dev/null | cut -d' ' -f2)\" >&2; "
        "if [ -t 0 ]; then printf 'in:tty ' >&2; fi; printf end";
    // in is left at pipe in the rows with terminal set, yet they expect in:tty: the terminal then
    // serves as input as well.
    const struct {
        std::string name;
        bool terminal;
        e2e::stderr_target to;
        std::string out, err;
        unsigned columns = 80;
        e2e::stdin_source in = e2e::stdin_source::pipe;
    } rows[] = {
        {.name = "pipe", .terminal = false, .to = e2e::stderr_target::pipe, .out = "out:pipe end",
         .err = "err:pipe cols: "},
        {.name = "terminal_alone", .terminal = false, .to = e2e::stderr_target::terminal, .out = "out:pipe end",
         .err = "err:tty cols:80 "},
        // One screen: both in the order they were written.
        {.name = "terminal_with_output", .terminal = true, .to = e2e::stderr_target::terminal,
         .out = "out:tty err:tty cols:80 in:tty end", .err = ""},
        {.name = "output_on_terminal_errors_to_pipe", .terminal = true, .to = e2e::stderr_target::pipe,
         .out = "out:tty end", .err = "err:pipe cols: in:tty "},
        {.name = "forty_columns", .terminal = true, .to = e2e::stderr_target::terminal,
         .out = "out:tty err:tty cols:40 in:tty end", .err = "", .columns = 40},
        {.name = "input_alone_on_terminal", .terminal = false, .to = e2e::stderr_target::pipe,
         .out = "out:pipe end", .err = "err:pipe cols: in:tty ", .in = e2e::stdin_source::terminal},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        e2e::row row = shell(r.name, script);
        row.terminal = r.terminal;
        row.stderr_to = r.to;
        row.columns = r.columns;
        row.stdin_from = r.in;
        e2e::run_result result = e2e::run_row(row);
        if (result.failure.starts_with("skip: ")) GTEST_SKIP() << result.failure;
        EXPECT_EQ(result.failure, "");
        EXPECT_EQ(result.raw_stdout, r.out);
        EXPECT_EQ(result.raw_stderr, r.err);
    }
}

// Each read that brings output is timed, and the times follow the
// program's own pauses.
TEST(Runner, TimesEachArrivalOfOutput) {
    e2e::row row = shell("two_parts", "printf one; sleep 0.3; printf two");
    row.expected_stdout = "onetwo";
    e2e::run_result result;
    e2e::check_row(row, &result);
    // The last read is compared, not the second, so further splits do no harm. size is the running
    // total: 3 after one, 6 after two. The gap has a lower bound only, since a busy machine may
    // lengthen it.
    ASSERT_GE(result.arrivals.size(), 2u);
    EXPECT_EQ(result.arrivals.front().size, 3u);
    EXPECT_EQ(result.arrivals.back().size, 6u);
    EXPECT_GE(result.arrivals.back().at - result.arrivals.front().at, std::chrono::milliseconds(300));
}

TEST(Runner, TriggersFireInOrderAtEachKeyWait) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        e2e::row row = shell("steps", "printf one; read x; printf two; read y; printf three; read z; printf four");
        row.stdin_from = e2e::stdin_source::pipe_kept_open;
        row.terminal = terminal;
        row.triggers = {
            e2e::at_key_wait("one", e2e::send_input("\n")),
            e2e::at_key_wait("two", e2e::send_input("\n")),
            e2e::at_key_wait("three", e2e::send_signal(SIGTERM)),
        };
        // On the terminal the two sent line ends are echoed after one and two. The third wait gets
        // a signal and no key, so nothing follows three, and four is not reached in either mode.
        row.expected_stdout = terminal ? "one\ntwo\nthree" : "onetwothree";
        row.expected_exit = e2e::dies_by(SIGTERM);
        e2e::check_row(row);
    }
}

}  // namespace
