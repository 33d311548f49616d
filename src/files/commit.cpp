#include "files/commit.hpp"

#include <cerrno>
#include <cinttypes>

#include "files/directory_syncs.hpp"
#include "platform/console.hpp"
#include "platform/signals.hpp"
#include "state/file_names.hpp"
#include "stops/stops.hpp"

namespace tvx::files {
namespace {

using platform::say;
using state::names;
using state::work_file_state;
using stops::stop;

void print_count_line(std::uint64_t match_count) {
    say(" %" PRIu64 " %s", match_count, match_count == 1 ? "TIME" : "TIMES");
}

// Where the kernel or the filesystem cannot swap two names: the file moves
// to the backup name, the work file takes its name, the backup goes; no
// rename ever replaces an entry.
rewrite_outcome commit_through_backup(int dir, std::uint64_t match_count, const platform::file_identity& read) {
    if (int error = platform::rename_no_replace(dir, names.entry_name, names.backup_tmp_name)) {
        stops::stop_run(stop::backup_rename, error);
    }
    if (!platform::still_names(dir, names.backup_tmp_name, read)) {
        // It took the name in the instant between the look and the rename.
        if (int error = platform::rename_no_replace(dir, names.backup_tmp_name, names.entry_name)) {
            stops::stop_run(stop::restore, error);
        }
        stops::stop_run(stop::backup_rename, ESTALE);
    }
    if (int error = platform::rename_no_replace(dir, names.work_tmp_name, names.entry_name)) {
        // The move back prints nothing of its own: its failure is the second
        // line of the stop, after the rename's.
        if (int restore_error = platform::rename_no_replace(dir, names.backup_tmp_name, names.entry_name)) {
            stops::stop_run(stop::work_rename_and_restore, error, restore_error);
        }
        // The changed contents stay on disk under the work name.
        stops::report_and_go_on(stops::goes_on::work_rename, error);
        return rewrite_outcome::not_committed;
    }
    names.work_file = work_file_state::none;
    if (int error = platform::remove_name(dir, names.backup_tmp_name)) stops::stop_run(stop::backup_delete, error);
    print_count_line(match_count);
    return rewrite_outcome::changed;
}

}  // namespace

rewrite_outcome commit_work_file(std::uint64_t match_count, const platform::file_version& read) {
    // From the first look to the count line, a break request waits: the
    // names always tell where the contents are, and the caller counts the
    // file before the request is acted on.
    platform::critical_section no_break_inside;
    const int dir = names.dir->fd();
    // A newer version saved under the name while the file was read, bytes
    // written or appended into it in place, or a link put in its place:
    // none of them is the file as it was read, and none may be lost.
    if (!platform::still_as_read(dir, names.entry_name, read)) stops::stop_run(stop::backup_rename, ESTALE);

    int error = platform::exchange_names(dir, names.work_tmp_name, names.entry_name);
    if (error != 0 && platform::is_unsupported(error)) {
        rewrite_outcome outcome = commit_through_backup(dir, match_count, read.identity);
        if (outcome == rewrite_outcome::changed) note_committed_directory();
        return outcome;
    }
    if (error != 0) {
        // The file never left its name: nothing to move back. The new
        // contents stay under the work name.
        stops::report_and_go_on(stops::goes_on::work_rename, error);
        return rewrite_outcome::not_committed;
    }
    // The work name now holds what the file's name held a moment ago: the
    // file that was read, unless something took the name in the instant
    // between the look and the swap. That one is put back.
    if (!platform::still_names(dir, names.work_tmp_name, read.identity)) {
        if (int back = platform::exchange_names(dir, names.work_tmp_name, names.entry_name)) {
            stops::stop_run(stop::newer_kept, back);
        }
        stops::stop_run(stop::backup_rename, ESTALE);
    }
    if (int remove_error = platform::remove_name(dir, names.work_tmp_name)) {
        stops::stop_run(stop::old_contents_delete, remove_error);
    }
    names.work_file = work_file_state::none;
    print_count_line(match_count);
    note_committed_directory();
    return rewrite_outcome::changed;
}

}  // namespace tvx::files
