/*
 * Answers the command lines that ask about the program instead of naming work for it, and ends the
 * run there. The banner and description go out first, then, if the request and the terminal allow
 * it, a prompt that waits for a key, then the usage rows and the exit. A look for a break request
 * follows each piece of output, so an interrupted screen ends through the break sequence and not
 * with a normal status.
 */
#include "driver/help_screen.hpp"

#include <cstdlib>
#include <string_view>

#include "console/key_wait.hpp"
#include "driver/ending.hpp"
#include "generated/build_config.hpp"
#include "stops/exit_status.hpp"
#include "stops/run_end.hpp"

namespace tvx::driver {
namespace {

// Begins with the compile time because the banner's format puts this text right after the date, on
// the same line.
constexpr const char* about_text =
    __TIME__ "\n"
    "TORVEX developers\n"
    "Sources, manual and issue tracker: see the project's README\n"
    "Free software, provided as is, without warranty\n"
    "\n"
    "TORVEX reads the input file(s), searches for the target\n"
    "string and replaces it with the specified string.  The strings may\n"
    "include embedded blanks if delimited by single quotes.  Hex values\n"
    "may also be used. The file specification may include DOS \"wildcard\"\n"
    "characters such as \"*\" and \"?\".  Multiple filespecs may be entered\n"
    "on the command line.\n"
    "\n"
    "TORVEX uses temporary files for a measure of safety.  AFTER\n"
    "successful completion of string replacement for a given file the\n"
    "original input file is deleted and the temporary file containing the\n"
    "string replacements is renamed to that of the original input file.\n"
    "\n"
    "A <CTRL><C> key sequence discontinues processing of the current\n"
    "input file leaving it un-modified.\n"
    "\n"
    "WARNING: Exercise great caution (and basically know what you're doing)\n"
    "         when modifying binary files.  They are VERY sensitive to\n"
    "         file length and internal changes.\n";

// Literals with no comma between them join into one row, printed by a single call.
constexpr const char* usage_rows[] = {
    "\nUSAGE: tvx <old string> <new string> <filespec(s)>\n",
    "\nDELETING STRINGS: To delete a target string use the CTL-D key sequence as",
    "\n                  a replacement string.\n",
    "\n     Example: Delete all occurrences of the words \"file header\" in files"
    "                      MYDATA.TXT and YOURDATA.TXT\n",
    "\n                 tvx 'file header' $'\\x04' mydata.txt yourdata.txt\n",
    "\nUSING HEX VALUES:\n",
    "\n   Example 1: Replace all the tabs in files with the extension \"TXT\" with"
    "                     3 spaces.\n",
    "\n                 tvx '\\x09' '\\x20\\x20\\x20' '*.TXT'",
    "\n                              (OR)",
    "\n                 tvx '\\x09' '   ' '*.TXT'\n",
    "\n   Example 2: Change all occurrences of the string \"\\x09\" to the string \"TAB\".",
    "\n                 tvx '\\\\x09' TAB <filespec(s)>\n",
    "\n Notice that the double backslash allows referencing a \"\\\" string as a literal.\n",
};

}  // namespace

std::string build_date(const char* compiler_date) {
    // The compiler writes "Mmm dd yyyy" with a blank before a one-digit day.
    std::string date(compiler_date);
    // The day's first digit is at index 4: "Jan  5 2025" becomes "Jan 05 2025", while "Jan 15
    // 2025" stays as it is. The size test keeps the index inside a shorter string.
    if (date.size() > 4 && date[4] == ' ') date[4] = '0';
    return date;
}

void show_help_screen(run_context& run, help_request why) {
    run.out.say("\nTORVEX v%s (for Linux) - %s %s\n", build::banner_version, build_date(__DATE__).c_str(), about_text);
    check_break(run);
    // Only someone at a terminal who sees the prompt can press the key:
    // otherwise nothing is read at all, so the input is left to whoever
    // comes next.
    if (why != help_request::asked && console::key_can_be_pressed()) {
        // No newline here: the carriage return below must find the cursor still on the prompt's
        // line to blank it.
        run.out.say("                        << PRESS ANY KEY FOR USAGE >>");
        check_break(run);
        // The terminal is itself again before a request is acted on.
        while (!console::wait_for_key()) check_break(run);
        run.out.say("\r%55s", "");
        check_break(run);
    }
    // The rows pass through "%s", so a percent sign in one would print as it stands.
    for (const char* row : usage_rows) {
        run.out.say("%s", row);
        check_break(run);
    }
    // std::exit does not unwind the stack, so destructors of the callers' local objects do not
    // run.
    std::exit(stops::end_status(run.out, why == help_request::too_few_arguments ? stops::failure : stops::success));
}

// The argument must not be null, as its length is read at once. The match is exact: "--Help"
// returns to the caller.
void answer_help_or_version(run_context& run, const char* only) {
    std::string_view text(only);
    // Needs no return after it, since the call never comes back.
    if (text == "--help") show_help_screen(run, help_request::asked);
    if (text == "--version") {
        run.out.say("tvx %s\n", build::version);
        check_break(run);
        std::exit(stops::end_status(run.out, stops::success));
    }
}

}  // namespace tvx::driver
