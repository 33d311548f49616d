#include "driver/run_context.hpp"

#include "driver/commits.hpp"
#include "platform/cpus.hpp"
#include "platform/descriptors.hpp"

namespace tvx::driver {
namespace {

// What the next files may open besides: the file in process and its work
// file, a directory entered below the tree's start and its listing, the
// opening of a directory for its sync, and a margin.
constexpr std::size_t descriptors_to_spare = 8;

// The files in process at once where the command line does not say: more
// brought nothing measurable on any tree.
constexpr unsigned default_jobs = 8;

unsigned jobs_of(const run_options& options) {
    return options.jobs.value_or(std::min(default_jobs, platform::usable_cpus()));
}

}  // namespace

run_context::run_context(int argc, char** argv, run_options options)
    : args{argc, argv}, options(options), jobs(jobs_of(options)) {}

bool run_context::has_descriptors_for_a_waiting_file(int work_fd) const {
    std::optional<std::size_t> limit = platform::descriptor_limit();
    if (!limit) return true;
    // What the run holds, counted from its parts (the standard three, and
    // directories held by both the search and the syncs twice), and every
    // descriptor below the work file's, which was the lowest free one:
    // only where either comes near the limit are the open descriptors
    // counted one by one (the caller may have left some open).
    std::size_t held = 3 + search.directories_held() + syncs.held() + group.size() + releases.pending() + 2;
    std::size_t below = static_cast<std::size_t>(work_fd) + 1;
    if (std::max(held, below) + descriptors_to_spare + 1 <= *limit / 2) return true;
    std::size_t in_use = platform::descriptors_in_use().value_or(std::max(held, below));
    return in_use + descriptors_to_spare + 1 <= *limit;
}

bool run_context::free_held_space_or_stop() {
    // Freeing runs commits, which write: a full disk there is theirs.
    if (freeing_space_) return false;
    freeing_space_ = true;
    bool any = !group.draining() && !group.empty();
    if (any) commit_waiting_or_stop(*this);
    bool freed = releases.wait_for_releases() || any;
    freeing_space_ = false;
    return freed;
}

}  // namespace tvx::driver
