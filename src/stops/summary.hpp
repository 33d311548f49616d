// The summary of a file specification, or the total of the run.
#pragma once

#include <cstdint>

#include "stops/command_line.hpp"

namespace tvx::console {
class console;
}

namespace tvx::stops {

// What a summary counts, at the moment it is printed.
struct summary_counts {
    // 0 until the pattern loop begins, then the filespec in process.
    int pattern_index = 0;
    // Set by the pattern loop, never cleared.
    bool delete_mode = false;
    std::uint32_t files_changed = 0;
};

// Which line a summary prints by the counts of the moment.
enum class summary_kind {
    none,         // before the pattern loop, or not the last of several filespecs
    per_pattern,  // delete mode, or a single filespec: its own count, reset after it
    total,        // after the last of several filespecs, replacing
};

[[nodiscard]] summary_kind summary_of(const command_line& args, const summary_counts& counts);

// Prints the per-pattern summary (delete mode, or a single filespec), the
// total after the last filespec, or nothing, by the counts of the moment.
// A per-pattern count is reset by the caller once it is printed.
void print_summary(console::console& out, const command_line& args, const summary_counts& counts);

}  // namespace tvx::stops
