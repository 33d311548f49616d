// The commit of a complete work file, the one way every changed file takes
// its name (whether at once or after waiting in a group), and the drain of
// the group, in search order.
#pragma once

#include <cstdint>

#include "driver/ending.hpp"
#include "driver/run_context.hpp"
#include "rewrite/file_rewrite.hpp"

namespace tvx::driver {

// What became of a file that reached its commit.
enum class commit_outcome {
    changed,        // committed, its count line printed
    not_committed,  // its work file could not take its name; the file keeps
                    // it, the failure is reported and the work file deleted
};

// The commit's tail of the file `about`, whose work file is complete and
// written out: the sync, the second read where the file's time stamps
// cannot tell a change, then the name, the commit with its count line, the
// close of its streams, and the count. Every failure that ends the run
// ends it here, through its stop.
void commit_or_stop(run_context& run, const subject& about, rewrite::file_rewrite& file,
                    std::uint64_t match_count);

// Commits every waiting file, in order, each exactly as one committed at
// once, and prints what was held. A failure of one of them is its stop.
void commit_waiting_or_stop(run_context& run);

// Syncs each directory that received a commit, looking for a break request
// after each; a failure is told and the run goes on.
void sync_directories_or_break(run_context& run);

}  // namespace tvx::driver
