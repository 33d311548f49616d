#include "driver/run.hpp"

#include <string>
#include <string_view>

#include "decode/decode_arg.hpp"
#include "decode/escape_notes.hpp"
#include "driver/help_screen.hpp"
#include "driver/options.hpp"
#include "files/commit_group.hpp"
#include "files/directory_syncs.hpp"
#include "files/naming.hpp"
#include "files/pattern_search.hpp"
#include "files/rewrite_file.hpp"
#include "platform/console.hpp"
#include "platform/shown.hpp"
#include "platform/signals.hpp"
#include "platform/standard_fds.hpp"
#include "platform/write_all.hpp"
#include "state/exit_status.hpp"
#include "state/file_names.hpp"
#include "state/progress.hpp"
#include "state/run_state.hpp"
#include "state/summary.hpp"
#include "stops/stops.hpp"
#include "stops/user_break.hpp"

namespace tvx {
namespace {

using platform::say;
using state::current;

std::string decode_or_stop(const char* arg) {
    decode::decoded d = decode::decode_arg(arg);
    if (d.bad) stops::stop_bad_hex(*d.bad);
    return std::move(d.bytes);
}

// The replacement argument as typed is the single Ctrl-D character. The
// test is made per filespec, once it has found a file, and not once for
// the run: until then a break's summary speaks of replacing, as the
// summary of a run that never found a file does.
bool selects_delete_mode(std::string_view replacement_arg) { return replacement_arg == "\x04"; }

void count(files::rewrite_outcome outcome) {
    switch (outcome) {
    case files::rewrite_outcome::changed: ++current.files_changed; break;
    case files::rewrite_outcome::not_committed: current.failure_noted = true; break;
    case files::rewrite_outcome::unchanged:
    case files::rewrite_outcome::waiting: break;
    }
    // A request that came during the commit is acted on only now, so that
    // its summary counts the file that was committed.
    platform::check_break();
}

void finish_commits() {
    files::commit_waiting_files();
    files::sync_committed_directories();
}

void process_pattern(const std::string& old_string, const std::string& new_string) {
    state::filespec_progress progress;
    char* filespec = current.saved_argv[current.pattern_index];
    if (!files::start_pattern_search(filespec)) {
        say("\nNo matching file(s) found for file pattern < %s >.\n\n", platform::shown(filespec).c_str());
        // A filespec without wildcards names a file the user meant to be
        // there: the run goes on, but does not end as a success.
        if (files::is_literal_filespec(filespec)) current.failure_noted = true;
        return;
    }
    say("\nProcessing file pattern < %s >.", platform::shown(filespec).c_str());
    if (selects_delete_mode(current.replacement_arg())) current.delete_mode = true;
    const engine::replacement_rule rule{old_string, new_string, current.delete_mode};
    const files::typed_strings typed{current.target_arg(), current.replacement_arg()};
    do {
        files::build_file_names();
        progress.file_begun();
        count(files::rewrite_file(rule, typed, current.buffers()));
    } while (files::find_next_file());
    // The files a summary counts are committed and their directories synced
    // before it: a filespec without a summary of its own (several of them,
    // replacing) leaves its waiting files and directories to the next one,
    // so that a shell glob of single files still commits in groups.
    if (state::summary_has_a_line()) finish_commits();
    state::print_summary();
    state::clear_pattern_names();
}

}  // namespace

int run(int argc, char** argv) {
    if (!platform::ensure_standard_descriptors()) return state::failure;
    current.saved_argc = argc;
    current.saved_argv = argv;
    platform::install_break_handler(stops::on_user_break);
    files::set_commit_counter(count);

    current.in_buffer.assign(state::buffer_size, 0);
    current.out_buffer.assign(state::buffer_size, 0);

    if (argc <= state::first_filespec_index) driver::answer_short_command_line(argc, argv);

    // Before anything else, on standard error: the escapes that other tools
    // read as control characters.
    const std::string notes = decode::escape_notes(argv[state::target_index], argv[state::replacement_index]);
    (void)platform::write_all(2, notes.data(), notes.size());

    std::string old_string = decode_or_stop(argv[state::target_index]);
    std::string new_string = decode_or_stop(argv[state::replacement_index]);
    if (old_string.empty()) stops::stop_empty_target();

    for (current.pattern_index = state::first_filespec_index; current.pattern_index < argc;
         ++current.pattern_index) {
        process_pattern(old_string, new_string);
    }
    // After a last filespec that found nothing.
    finish_commits();
    // The names of the last filespec have let its directory go: a request
    // that came meanwhile is acted on before the run ends normally, and
    // its sequence speaks of that filespec, as at its end.
    current.pattern_index = argc - 1;
    platform::check_break();
    return current.failure_noted ? state::failure : state::success;
}

}  // namespace tvx
