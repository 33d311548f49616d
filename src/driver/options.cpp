#include "driver/options.hpp"

#include <cstdlib>
#include <string_view>

#include "driver/help_screen.hpp"
#include "platform/console.hpp"
#include "state/exit_status.hpp"

namespace tvx::driver {

void answer_short_command_line(int argc, char** argv) {
    // Among other arguments these texts are strings or filespecs like any
    // other: a file may well be called --help.
    if (argc == 2) {
        std::string_view only(argv[1]);
        if (only == "--help") show_help_screen(help_request::asked);
        if (only == "--version") {
            platform::say("tvx %s\n", TVX_VERSION);
            std::exit(state::success);
        }
    }
    show_help_screen(argc <= 1 ? help_request::no_arguments : help_request::too_few_arguments);
}

}  // namespace tvx::driver
