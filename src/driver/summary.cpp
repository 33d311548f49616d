#include "driver/summary.hpp"

#include "driver/run_state.hpp"
#include "platform/console.hpp"

namespace tvx::driver {

using platform::say;

void print_summary() {
    // Before the pattern loop (the help screen, the decoding) there is no
    // filespec to summarise, and no argument beyond those given is read.
    if (run.pattern_index < 3) return;
    if (run.delete_mode) {
        say("\n\n<< %s >> deleted in << %u >> files\n     for file pattern < %s >.\n", run.target_arg(),
            run.files_changed, run.current_filespec());
        run.files_changed = 0;
    } else if (run.saved_argc == 4) {
        say("\n\n<< %s >> replaced with << %s >> in << %u >> files\n     for file pattern < %s >.\n",
            run.target_arg(), run.replacement_arg(), run.files_changed, run.current_filespec());
        run.files_changed = 0;
    } else if (run.pattern_index == run.saved_argc - 1) {
        say("\n\n<< %s >> replaced with << %s >> in << %u >> files.\n", run.target_arg(), run.replacement_arg(),
            run.files_changed);
    }
}

}  // namespace tvx::driver
