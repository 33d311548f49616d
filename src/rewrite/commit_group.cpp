/*
 * Queues finished files for a later commit and keeps the console's output in step with them.
 * wait() appends a file and points the console at held_for_next_, so what is printed afterwards
 * becomes the held lines of the next file to join. A drain first ends the holding, shows each
 * front file's lines in its turn, and at last prints what belongs to the file still in process.
 */
#include "rewrite/commit_group.hpp"

#include <utility>

#include "console/console.hpp"
#include "rewrite/commit_group_setting.hpp"

namespace tvx::rewrite {
namespace {

// A group holds at most this many files and this much held output, and a
// larger file is committed at once: its sync is its own data's anyway.
constexpr std::size_t most_waiting = 32;
constexpr std::size_t most_held_bytes = 4u << 20;
constexpr std::uint64_t largest_waiting_file = 4u << 20;

}  // namespace

bool commit_group::takes(std::uint64_t size) const {
    return commit_groups_enabled() && size <= largest_waiting_file;
}

bool commit_group::wait(file_rewrite file, std::uint64_t match_count, int pattern_index) {
    file.stop_using_buffers();
    waiting_file entry{std::move(file), match_count, pattern_index, {}};
    if (!waiting_.empty()) entry.held = std::move(held_for_next_);
    // A moved-from string has no promised content, so it is emptied before it collects again.
    held_for_next_.clear();
    waiting_.push_back(std::move(entry));
    out_.hold_messages(&held_for_next_);
    held_bytes_ += waiting_.back().held.size();
    // Full at 32 files or 4 MiB of held lines; pop_front() leaves held_bytes_ alone, since the end
    // of the drain zeroes it.
    return waiting_.size() >= most_waiting || held_bytes_ >= most_held_bytes;
}

bool commit_group::is_waiting(const platform::file_identity& identity) const {
    for (const waiting_file& entry : waiting_) {
        if (entry.file.version_read().identity == identity) return true;
    }
    return false;
}

void commit_group::begin_draining() {
    out_.hold_messages(nullptr);
    draining_ = true;
}

void commit_group::sync_in_background(platform::worker_pool& pool) {
    for (waiting_file& entry : waiting_) entry.file.make_durable_in_background(pool);
}

void commit_group::write_front_lines() { out_.write_held(waiting_.front().held); }

void commit_group::end_draining() {
    draining_ = false;
    stop_holding();
}

void commit_group::stop_holding() {
    out_.hold_messages(nullptr);
    out_.write_held(held_for_next_);
    held_for_next_.clear();
    held_bytes_ = 0;
}

void commit_group::drop_behind_front() {
    while (waiting_.size() > 1) waiting_.pop_back();
    out_.hold_messages(nullptr);
    held_for_next_.clear();
    held_bytes_ = 0;
}

}  // namespace tvx::rewrite
