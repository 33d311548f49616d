// The help and usage screen of a command line with fewer than three
// arguments.
#pragma once

#include <string>

namespace tvx::driver {

// "Mmm dd yyyy" with a leading zero on the day, from the compiler's date.
std::string build_date(const char* compiler_date);

// Shows the banner and description, waits for a key, blanks the prompt,
// shows the usage text and ends the run with status 0.
[[noreturn]] void show_help_screen();

}  // namespace tvx::driver
