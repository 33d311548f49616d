// The summary of a file specification, or the total of the run.
#pragma once

namespace tvx::state {

// Prints the per-pattern summary (delete mode, or a single filespec), the
// total after the last filespec, or nothing, by the state of the moment.
void print_summary();

// True when print_summary() would print a line now: then every commit it
// counts must be complete and durable first.
[[nodiscard]] bool summary_has_a_line();

}  // namespace tvx::state
