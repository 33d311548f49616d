/*
 * Picks the closing count line from the command line and the counts of the moment, then prints it
 * with the arguments made fit for the console.
 */
#include "stops/summary.hpp"

#include "console/console.hpp"
#include "console/shown.hpp"

namespace tvx::stops {

using console::shown;

summary_kind summary_of(const command_line& args, const summary_counts& counts) {
    // Before the pattern loop (the help screen, the decoding) there is no
    // filespec to summarise, and no argument beyond those given is read.
    if (counts.pattern_index < first_filespec_index) return summary_kind::none;
    // Must come before the last-filespec test: a lone filespec is also the last one and would
    // otherwise get the total's wording.
    if (counts.delete_mode || args.argc == first_filespec_index + 1) return summary_kind::per_pattern;
    // With two filespecs, replacing, the first gives none and the second total.
    if (counts.pattern_index == args.argc - 1) return summary_kind::total;
    return summary_kind::none;
}

void print_summary(console::console& out, const command_line& args, const summary_counts& counts) {
    switch (summary_of(args, counts)) {
    case summary_kind::none: return;
    case summary_kind::per_pattern:
        if (counts.delete_mode) {
            // The shown() temporaries last only until this call ends, so their c_str() pointers
            // must not be kept.
            out.say("\n\n<< %s >> deleted in << %u >> files\n     for file pattern < %s >.\n",
                    shown(args.target_arg()).c_str(), counts.files_changed,
                    shown(args.filespec(counts.pattern_index)).c_str());
        } else {
            out.say("\n\n<< %s >> replaced with << %s >> in << %u >> files\n     for file pattern < %s >.\n",
                    shown(args.target_arg()).c_str(), shown(args.replacement_arg()).c_str(), counts.files_changed,
                    shown(args.filespec(counts.pattern_index)).c_str());
        }
        return;
    case summary_kind::total:
        // Covers the whole run only if the caller has not reset files_changed between filespecs.
        out.say("\n\n<< %s >> replaced with << %s >> in << %u >> files.\n", shown(args.target_arg()).c_str(),
                shown(args.replacement_arg()).c_str(), counts.files_changed);
        return;
    }
}

}  // namespace tvx::stops
