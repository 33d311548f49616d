// Commits in groups. Waiting for the disk once for every changed file is
// what makes a tree with many changed files slow; so a changed file whose
// work file is complete may wait for its sync and commit while the next
// files are read and written. The waiting files are then synced one after
// the other, in order (the first sync has the disk confirm all of them
// together, since the writes of all were started when each was complete),
// and committed in order, each exactly as a file committed at once.
//
// Nothing of this shows: the lines of a file behind a waiting one are held
// until every file ahead of it has committed, and a stop or a break is
// acted on as where the run would have met it with every file committed
// before the next was opened: the waiting files ahead are committed first,
// and everything behind the failing or interrupted file is dropped unseen.
#pragma once

#include <cstdint>

#include "files/rewrite_file.hpp"
#include "platform/file_ops.hpp"
#include "platform/unique_fd.hpp"
#include "state/file_names.hpp"

namespace tvx::files {

// The driver counts each file the group commits, as it counts the files
// committed at once.
using commit_counter = void (*)(rewrite_outcome);
void set_commit_counter(commit_counter count);

// True when a file of `size` bytes may wait in the group.
[[nodiscard]] bool group_takes(std::uint64_t size);

// A changed file whose work file is complete and unnamed, written out,
// with its attributes, waiting for its sync and commit.
struct waiting_file {
    state::file_names names;
    platform::unique_fd input;
    platform::unique_fd work;
    platform::file_version read;
    std::uint64_t match_count = 0;
};

// Lets the file wait; what is printed from now on is held for the file
// after it. May commit the waiting files at once when the group is full.
void wait_for_commit(waiting_file file);

// Commits every waiting file, in order, each exactly as one committed at
// once, and prints what was held.
void commit_waiting_files();

// Links the complete work file `work_fd` under the work name of the file in
// process; a full disk first gets the space the program holds. Returns 0
// or errno.
[[nodiscard]] int link_with_room(int work_fd);

// True when the file of `identity` waits for its commit.
[[nodiscard]] bool is_waiting(const platform::file_identity& identity);

}  // namespace tvx::files
