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

// Files read ahead for each job, the largest file read ahead whole (a
// larger one is only opened), and the bytes that the files read ahead may
// hold at once: the last bounds the memory held whatever the files are
// (64 files of 64 KiB ahead took 9.5 MiB at its peak without it).
constexpr std::size_t files_ahead_per_job = 8;
constexpr std::size_t largest_file_read_ahead = 64u << 10;
constexpr std::size_t bytes_read_ahead_at_most = 2u << 20;

}  // namespace

run_context::run_context(int argc, char** argv, run_options options)
    : args{argc, argv}, options(options), jobs(jobs_of(options)), descriptor_limit_(platform::descriptor_limit()) {}

bool run_context::has_descriptors_for_a_waiting_file(int work_fd) const {
    const std::optional<std::size_t>& limit = descriptor_limit_;
    if (!limit) return true;
    // What the run holds, counted from its parts (the standard three, and
    // directories held by both the search and the syncs twice), and every
    // descriptor below the work file's, which was the lowest free one:
    // only where either comes near the limit are the open descriptors
    // counted one by one (the caller may have left some open).
    std::size_t held = descriptors_held();
    std::size_t below = static_cast<std::size_t>(work_fd) + 1;
    if (std::max(held, below) + descriptors_to_spare + 1 <= *limit / 2) return true;
    std::size_t in_use = platform::descriptors_in_use().value_or(std::max(held, below));
    return in_use + descriptors_to_spare + 1 <= *limit;
}

std::size_t run_context::descriptors_held() const {
    return 3 + search.directories_held() + syncs.held() + group.size() + releases.pending() + 2 +
           (ahead ? ahead->descriptors_held() : 0);
}

void run_context::read_ahead_for(std::string_view target) {
    first_search_from_.assign(static_cast<std::size_t>(args.argc) + 1, args.argc);
    for (int at = args.argc - 1; at >= stops::first_filespec_index; --at) {
        const bool single = search::is_literal_filespec(args.filespec(at));
        first_search_from_[static_cast<std::size_t>(at)] = single ? first_search_from_[static_cast<std::size_t>(at) + 1] : at;
    }
    if (jobs > 1 && !options.diff) {
        ahead.emplace(read_workers, target, files_ahead_per_job * jobs, largest_file_read_ahead,
                      bytes_read_ahead_at_most);
    }
}

std::size_t run_context::files_to_read_ahead() const {
    const std::optional<std::size_t>& limit = descriptor_limit_;
    if (!limit) return files_ahead_per_job * jobs;
    // Half the limit for what the run holds and the files read ahead, as
    // for the files that wait: the rest stays free for the next files.
    std::size_t held = descriptors_held() + descriptors_to_spare;
    return held < *limit / 2 ? *limit / 2 - held : 0;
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
