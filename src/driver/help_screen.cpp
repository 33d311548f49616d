#include "driver/help_screen.hpp"

#include <cstdlib>

#include "platform/console.hpp"
#include "platform/key_wait.hpp"
#include "state/exit_status.hpp"

namespace tvx::driver {
namespace {

using platform::say;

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
    if (date.size() > 4 && date[4] == ' ') date[4] = '0';
    return date;
}

void show_help_screen(help_request why) {
    say("\nTORVEX v2.0 (for Linux) - %s %s\n", build_date(__DATE__).c_str(), about_text);
    // Only someone at a terminal can press the key: from a pipe or a file
    // nothing is read at all, so the input is left to whoever comes next.
    if (why != help_request::asked && platform::key_can_be_pressed()) {
        say("                        << PRESS ANY KEY FOR USAGE >>");
        platform::wait_for_key();
        say("\r%55s", "");
    }
    for (const char* row : usage_rows) say("%s", row);
    std::exit(why == help_request::too_few_arguments ? state::failure : state::success);
}

}  // namespace tvx::driver
