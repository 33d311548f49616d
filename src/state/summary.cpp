#include "state/summary.hpp"

#include <utility>

#include "platform/console.hpp"
#include "platform/shown.hpp"
#include "state/run_state.hpp"

namespace tvx::state {

using platform::say;
using platform::shown;

void print_summary() {
    run_state& run = current;
    // Before the pattern loop (the help screen, the decoding) there is no
    // filespec to summarise, and no argument beyond those given is read.
    if (run.pattern_index < first_filespec_index) return;
    // A per-pattern count is taken before its line is printed: say() may
    // run the break sequence, whose own summary must find it reset once
    // this one is out.
    if (run.delete_mode) {
        say("\n\n<< %s >> deleted in << %u >> files\n     for file pattern < %s >.\n",
            shown(run.target_arg()).c_str(), std::exchange(run.files_changed, 0),
            shown(run.current_filespec()).c_str());
    } else if (run.saved_argc == first_filespec_index + 1) {
        say("\n\n<< %s >> replaced with << %s >> in << %u >> files\n     for file pattern < %s >.\n",
            shown(run.target_arg()).c_str(), shown(run.replacement_arg()).c_str(),
            std::exchange(run.files_changed, 0), shown(run.current_filespec()).c_str());
    } else if (run.pattern_index == run.saved_argc - 1) {
        say("\n\n<< %s >> replaced with << %s >> in << %u >> files.\n", shown(run.target_arg()).c_str(),
            shown(run.replacement_arg()).c_str(), run.files_changed);
    }
}

bool summary_has_a_line() {
    const run_state& run = current;
    if (run.pattern_index < first_filespec_index) return false;
    return run.delete_mode || run.saved_argc == first_filespec_index + 1 || run.pattern_index == run.saved_argc - 1;
}

}  // namespace tvx::state
