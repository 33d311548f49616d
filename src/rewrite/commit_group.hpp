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
// The group only holds the files and their lines; whoever drains it
// commits each front file and acts on its failures.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/file_ops.hpp"
#include "platform/worker_pool.hpp"
#include "rewrite/file_rewrite.hpp"

namespace tvx::console {
class console;
}

namespace tvx::rewrite {

// A changed file whose work file is complete and unnamed, written out,
// with its attributes, waiting for its sync and commit.
struct waiting_file {
    file_rewrite file;
    std::uint64_t match_count = 0;
    // The filespec that found it: it may wait while later ones are
    // searched, and a stop or a break in its commit is that filespec's
    // (whose summary may have no line).
    int pattern_index = 0;
    // What the file printed while files ahead of it waited, shown before
    // its count line; the first entry's is out already.
    std::string held;
};

class commit_group {
public:
    explicit commit_group(console::console& out) : out_(out) {}
    commit_group(const commit_group&) = delete;
    commit_group& operator=(const commit_group&) = delete;

    // True when a file of `size` bytes may wait in the group.
    [[nodiscard]] bool takes(std::uint64_t size) const;

    // Lets the file wait; what is printed from now on is held for the file
    // after it. True when the group is full: it must be drained now.
    [[nodiscard]] bool wait(file_rewrite file, std::uint64_t match_count, int pattern_index);

    [[nodiscard]] bool empty() const noexcept { return waiting_.empty(); }
    // The files that wait: each holds one descriptor, its work file's.
    [[nodiscard]] std::size_t size() const noexcept { return waiting_.size(); }

    // True when the file of `identity` waits for its commit.
    [[nodiscard]] bool is_waiting(const platform::file_identity& identity) const;

    // The drain, front to back: begin_draining(), then for each front file
    // its lines (write_front_lines()), its commit and pop_front(), then
    // end_draining(), which prints what was held for the file in process.
    void begin_draining();
    // Starts the sync of every waiting file on `pool`, all at once: each
    // file's commit then takes its own sync's result in its turn.
    void sync_in_background(platform::worker_pool& pool);
    [[nodiscard]] bool draining() const noexcept { return draining_; }
    waiting_file& front() noexcept { return waiting_.front(); }
    void write_front_lines();
    void pop_front() { waiting_.pop_front(); }
    void end_draining();

    // Prints what was held for the file in process, with no file waiting
    // ahead of it any more.
    void stop_holding();

    // A stop or a break is acted on at the front file: everything behind
    // it goes unseen. The waiting files' descriptors close, and their
    // unnamed work files with them; what they printed is never shown.
    void drop_behind_front();

private:
    console::console& out_;
    std::deque<waiting_file> waiting_;
    std::size_t held_bytes_ = 0;
    // What was printed since the last file began waiting: the next file's.
    std::string held_for_next_;
    bool draining_ = false;
};

}  // namespace tvx::rewrite
