#include "driver/options.hpp"

#include <cstdlib>
#include <string_view>

#include "driver/ending.hpp"
#include "driver/help_screen.hpp"
#include "generated/build_config.hpp"
#include "stops/exit_status.hpp"
#include "stops/run_end.hpp"

namespace tvx::driver {

void answer_short_command_line(run_context& run) {
    // Among other arguments these texts are strings or filespecs like any
    // other: a file may well be called --help.
    if (run.args.argc == 2) {
        std::string_view only(run.args.argv[1]);
        if (only == "--help") show_help_screen(run, help_request::asked);
        if (only == "--version") {
            run.out.say("tvx %s\n", build::version);
            check_break(run);
            std::exit(stops::end_status(run.out, stops::success));
        }
    }
    show_help_screen(run, run.args.argc <= 1 ? help_request::no_arguments : help_request::too_few_arguments);
}

}  // namespace tvx::driver
