// The help and usage screen of a command line with fewer than three
// arguments, and the two arguments that are answered alone.
#pragma once

#include <string>

#include "driver/run_context.hpp"

namespace tvx::driver {

// "Mmm dd yyyy" with a leading zero on the day, from the compiler's date.
std::string build_date(const char* compiler_date);

// Why the screen is shown, which decides the key wait and the status.
enum class help_request {
    no_arguments,       // what the program is: status 0
    too_few_arguments,  // one or two arguments, a usage mistake: status 1
    asked,              // `--help`: the whole screen at once, status 0
};

// Shows the banner and description; on a terminal, unless asked with
// `--help`, waits for a key and blanks the prompt; then shows the usage
// text and ends the run.
[[noreturn]] void show_help_screen(run_context& run, help_request why);

// `tvx --help` or `tvx --version`: `only`, the one and only argument, is
// answered, and the run ends; any other text comes back.
void answer_help_or_version(run_context& run, const char* only);

}  // namespace tvx::driver
