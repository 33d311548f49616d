// The commit of a complete, durable work file: it takes the file's name in
// one step, so that the name holds the old or the new contents at every
// moment, even across a kill or a power loss.
#pragma once

#include <cstdint>

#include "files/rewrite_file.hpp"
#include "platform/file_ops.hpp"

namespace tvx::files {

// Commits the work file `state::names.work_tmp_name` in place of the file
// `state::names.entry_name`, which must still be the file that was read,
// as `read` describes it. Prints the count line once it has the name.
// Returns changed, or not_committed after a swap that failed and let the
// run go on; every other failure ends the run through its stop.
rewrite_outcome commit_work_file(std::uint64_t match_count, const platform::file_version& read);

}  // namespace tvx::files
