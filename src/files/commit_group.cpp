#include "files/commit_group.hpp"

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "files/commit.hpp"
#include "files/directory_syncs.hpp"
#include "files/commit_group_setting.hpp"
#include "platform/console.hpp"
#include "platform/releaser.hpp"
#include "platform/room.hpp"
#include "platform/signals.hpp"
#include "platform/work_file.hpp"
#include "state/run_state.hpp"
#include "stops/stops.hpp"

namespace tvx::files {
namespace {

using state::names;
using state::work_file_state;
using stops::stop;

// A group holds at most this many files and this much held output, and a
// larger file is committed at once: its sync is its own data's anyway.
constexpr std::size_t most_waiting = 32;
constexpr std::size_t most_held_bytes = 4u << 20;
constexpr std::uint64_t largest_waiting_file = 4u << 20;

struct waiting_entry {
    waiting_file file;
    // What the file printed while files ahead of it waited, shown before
    // its count line; the first entry's is out already.
    std::string held;
    // The filespec that found it: it may wait while later ones are
    // searched, and a stop or a break in its commit is that filespec's
    // (whose summary may have no line).
    int pattern_index = 0;
};

std::deque<waiting_entry> waiting;
std::size_t held_bytes = 0;
// What was printed since the last file began waiting: the next file's.
std::string held_for_next;
bool draining = false;
commit_counter counter = nullptr;

void stop_holding() {
    platform::hold_messages(nullptr);
    platform::write_held(held_for_next);
    held_for_next.clear();
    held_bytes = 0;
}

// The front file's steps from its sync on, with the break checks and stops
// of a file committed at once, in the same order: the sync, the link, the
// close of its descriptors (whose failure is the "closing all open
// streams" stop), the commit, the count.
void commit_front() {
    waiting_file& file = waiting.front().file;
    names = file.names;
    state::current.pattern_index = waiting.front().pattern_index;
    if (int error = platform::sync_file(file.work.get())) stops::stop_run(stop::write_out, error);
    platform::check_break();
    if (int error = link_with_room(file.work.get())) stops::stop_run(stop::open_work_file, error);
    names.work_file = work_file_state::named;
    platform::unique_fd old_contents = file.input.duplicate();
    int input_error = file.input.close();
    int work_error = file.work.close();
    if (int error = input_error != 0 ? input_error : work_error) stops::stop_run(stop::close_streams, error);
    platform::check_break();
    rewrite_outcome outcome = commit_work_file(file.match_count, file.read);
    platform::release_later(std::move(old_contents));
    if (counter != nullptr) counter(outcome);
}

// A stop or a break is acted on at the front file: everything behind it
// goes unseen. The waiting files' descriptors close, and their unnamed
// work files with them; what they printed is never shown. The file in
// process, if any, is behind it too: its streams are closed by the stop's
// sequence or by the end of the run, and its work file has no name.
void drop_behind_front() {
    while (waiting.size() > 1) waiting.pop_back();
    platform::hold_messages(nullptr);
    held_for_next.clear();
    held_bytes = 0;
}

// Frees what a run committing each file at once would have freed by now.
bool make_room() {
    bool any = !draining && !waiting.empty();
    if (any) commit_waiting_files();
    return platform::wait_for_releases() || any;
}

// The stops' and the break's first step: the summary they print counts
// the files committed, so those are durable first.
void before_acting() {
    if (draining) {
        drop_behind_front();
    } else {
        commit_waiting_files();
    }
    sync_committed_directories();
}

}  // namespace

void set_commit_counter(commit_counter count) {
    counter = count;
    stops::set_before_acting(before_acting);
    platform::set_room_maker(make_room);
}

int link_with_room(int work_fd) {
    int error = platform::link_work_file(work_fd, names.dir->fd(), names.work_tmp_name);
    if (platform::is_full_disk(error) && platform::make_room()) {
        error = platform::link_work_file(work_fd, names.dir->fd(), names.work_tmp_name);
    }
    return error;
}

bool group_takes(std::uint64_t size) { return commit_groups_enabled() && size <= largest_waiting_file; }

void wait_for_commit(waiting_file file) {
    waiting_entry entry{std::move(file), {}, state::current.pattern_index};
    if (!waiting.empty()) entry.held = std::move(held_for_next);
    held_for_next.clear();
    waiting.push_back(std::move(entry));
    platform::hold_messages(&held_for_next);
    held_bytes += waiting.back().held.size();
    if (waiting.size() >= most_waiting || held_bytes >= most_held_bytes) commit_waiting_files();
}

void commit_waiting_files() {
    if (waiting.empty()) {
        stop_holding();
        return;
    }
    // A request recorded before the group's turn came while a file behind
    // the waiting ones was at work, or after the last of them: a run that
    // commits each file at once had committed them all by then. So it
    // waits for them, as it waits for a commit, and is acted on where the
    // caller looks next, at the file it came to.
    std::optional<platform::critical_section> request_waits;
    if (platform::break_requested()) request_waits.emplace();
    // Whatever comes next meets the names it would meet had every file been
    // committed at once: those of the file in process, or none at all after
    // the end of a filespec; right after the last waiting file, its own,
    // as the commit leaves them.
    const state::file_names& last = waiting.back().file.names;
    const bool after_the_last = names.dir == last.dir && names.orig_name == last.orig_name;
    state::file_names names_now = after_the_last ? state::file_names{} : names;
    const int pattern_now = state::current.pattern_index;
    platform::hold_messages(nullptr);
    draining = true;
    while (!waiting.empty()) {
        // The front's own lines: those of the first file to wait are out
        // already.
        platform::write_held(waiting.front().held);
        commit_front();
        waiting.pop_front();
    }
    draining = false;
    state::current.pattern_index = pattern_now;
    stop_holding();
    if (!after_the_last) names = std::move(names_now);
}

bool is_waiting(const platform::file_identity& identity) {
    for (const waiting_entry& entry : waiting) {
        if (entry.file.read.identity == identity) return true;
    }
    return false;
}


}  // namespace tvx::files
