// The one run of the program, as the driver owns it and hands it down: the
// command line and the counts, the console and its progress line, the
// filespec search, the file in process, the files that wait for their
// commit and the directories to sync, and the two buffers that serve every
// file.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "ahead/read_ahead.hpp"
#include "console/console.hpp"
#include "console/progress_line.hpp"
#include "driver/options.hpp"
#include "generated/build_config.hpp"
#include "platform/page_buffer.hpp"
#include "platform/releaser.hpp"
#include "platform/temp_names.hpp"
#include "platform/worker_pool.hpp"
#include "rewrite/commit_group.hpp"
#include "rewrite/directory_syncs.hpp"
#include "rewrite/file_names.hpp"
#include "rewrite/file_rewrite.hpp"
#include "rewrite/full_disk.hpp"
#include "search/filespec_search.hpp"
#include "stops/command_line.hpp"
#include "stops/summary.hpp"

namespace tvx::driver {

// The threads that read files ahead for `jobs` files in process: the jobs
// besides the program's own thread, at most three. More were slower on
// every tree measured: each wakes for a few small files, and they meet on
// the pool's lock.
constexpr unsigned read_threads_for(unsigned jobs) { return jobs <= 1 ? 1 : jobs - 1 < 3 ? jobs - 1 : 3; }

struct run_context final : rewrite::space_holder {
    // `argv` holds the program and the arguments after the options.
    run_context(int argc, char** argv, run_options options = {});

    // A full disk first gets back what a run committing each file at once
    // would have freed by now; see rewrite/full_disk.hpp.
    bool free_held_space_or_stop() override;

    rewrite::stream_buffers buffers() { return {in_buffer.span(), out_buffer.span()}; }

    // True when the descriptor limit leaves room for one more file to wait
    // for its commit (it holds one descriptor, `work_fd`) besides what the
    // run holds and what the next files need.
    [[nodiscard]] bool has_descriptors_for_a_waiting_file(int work_fd) const;

    // Starts reading ahead for the search of `target`, where the jobs allow.
    void read_ahead_for(std::string_view target);

    // The first file specification after `index` that searches (with a
    // wildcard or a `**`), or the end of the command line: those before it
    // name one file each.
    [[nodiscard]] int first_search_after(int index) const {
        return first_search_from_[static_cast<std::size_t>(index) + 1];
    }

    stops::command_line args;
    run_options options;
    // How many files may be in process at once: 1 keeps every call of the
    // run on its own thread, in one order.
    unsigned jobs;
    stops::summary_counts counts;
    // A failure that let the run go on: the run then ends with status 1.
    bool failure_noted = false;
    // Set once the break sequence has begun: it runs once.
    bool breaking = false;
    // A preview found a file that the run would change.
    bool preview_changes = false;
    // Set once the run's last line is out (its last summary, or the lines
    // of its last filespec): a request after it has nothing left to
    // interrupt, and ends the program by its signal without a word.
    bool last_line_printed = false;
    // While above 0, a break request waits (the commit, and the commits of
    // a group that a request came before); see break_deferred.
    int deferring = 0;

    console::progress_line progress;
    console::console out{&progress};
    search::filespec_search search;

    // The file in process, from the moment its names are built until the
    // next file's are, or the filespec ends; empty while it waits in the
    // group. `last_names` are the names of the file that went there.
    std::optional<rewrite::file_rewrite> file;
    rewrite::file_names last_names;
    // The directory those names lie in, held as long as they are: it is
    // let go of with them, at the end of the filespec.
    std::shared_ptr<const platform::directory> names_directory;

    rewrite::commit_group group{out};
    rewrite::directory_syncs syncs;
    platform::releaser releases{jobs > 1};
    // The syncs of a group's files, all at once, where jobs > 1.
    platform::worker_pool sync_workers{jobs};
    // Where jobs > 1, outside a preview: the files read before their turn.
    platform::worker_pool read_workers{read_threads_for(jobs)};
    std::optional<ahead::read_ahead> ahead;

    // How many files may be read ahead at once: the jobs' share, as far as
    // the descriptor limit leaves room.
    [[nodiscard]] std::size_t files_to_read_ahead() const;
    platform::temp_name_drawer temp_names;

    platform::page_buffer in_buffer{build::buffer_size};
    platform::page_buffer out_buffer{build::buffer_size};

private:
    [[nodiscard]] std::size_t descriptors_held() const;

    bool freeing_space_ = false;
    // RLIMIT_NOFILE, which nothing changes while the run goes on.
    std::optional<std::size_t> descriptor_limit_;
    // For each argument, the first file specification from it on that
    // searches; taken before any is searched (and upper-cased).
    std::vector<int> first_search_from_;
};

}  // namespace tvx::driver
