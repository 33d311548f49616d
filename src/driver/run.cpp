#include "driver/run.hpp"

#include <string>
#include <string_view>

#include "console/shown.hpp"
#include "decode/decode_arg.hpp"
#include "driver/commits.hpp"
#include "driver/ending.hpp"
#include "driver/one_file.hpp"
#include "driver/options.hpp"
#include "driver/run_context.hpp"
#include "platform/signals.hpp"
#include "platform/standard_fds.hpp"
#include "search/filespec_search.hpp"
#include "stops/exit_status.hpp"
#include "stops/run_end.hpp"
#include "stops/stops.hpp"
#include "stops/summary.hpp"

namespace tvx {
namespace {

using console::shown;
using driver::check_break;
using driver::run_context;
using search::found;

std::string decode_or_stop(run_context& run, const char* arg) {
    decode::decoded d = decode::decode_arg(arg);
    if (d.bad) {
        stops::scene scene = driver::scene_for(run, driver::file_in_process(run));
        stops::stop_bad_hex(scene, *d.bad);
    }
    return std::move(d.bytes);
}

// The replacement argument as typed is the single Ctrl-D character. The
// test is made per filespec, once it has found a file, and not once for
// the run: until then a break's summary speaks of replacing, as the
// summary of a run that never found a file does.
bool selects_delete_mode(std::string_view replacement_arg) { return replacement_arg == "\x04"; }

// The search's answer, once every directory it skipped on the way is told.
found told_or_break(run_context& run, found answer) {
    while (answer == found::skipped_directory) {
        const search::skipped_directory& skipped = run.search.skipped();
        driver::report_and_go_on(run, driver::file_in_process(run), stops::goes_on::directory_unreadable,
                                 skipped.error, skipped.shown);
        check_break(run);
        answer = run.search.next();
    }
    // The search gives up only for a request that the look acts on.
    if (answer == found::interrupted) check_break(run);
    return answer;
}

void finish_commits_or_stop(run_context& run) {
    driver::commit_waiting_or_stop(run);
    driver::sync_directories_or_break(run);
}

void process_pattern_or_stop(run_context& run, const engine::replacement_rule& decoded) {
    run.progress.filespec_begun();
    char* filespec = run.args.filespec(run.counts.pattern_index);
    if (told_or_break(run, run.search.start(filespec)) != found::file) {
        run.out.say("\nNo matching file(s) found for file pattern < %s >.\n\n", shown(filespec).c_str());
        check_break(run);
        // A filespec without wildcards names a file the user meant to be
        // there: the run goes on, but does not end as a success.
        if (search::is_literal_filespec(filespec)) run.failure_noted = true;
        run.progress.filespec_ended();
        return;
    }
    run.out.say("\nProcessing file pattern < %s >.", shown(filespec).c_str());
    check_break(run);
    if (selects_delete_mode(run.args.replacement_arg())) run.counts.delete_mode = true;
    const engine::replacement_rule rule{decoded.target, decoded.replacement, run.counts.delete_mode};
    do {
        driver::begin_file(run);
        driver::rewrite_file_or_stop(run, rule);
        check_break(run);
    } while (told_or_break(run, run.search.next()) == found::file);
    // The files a summary counts are committed and their directories synced
    // before it: a filespec without a summary of its own (several of them,
    // replacing) leaves its waiting files and directories to the next one,
    // so that a shell glob of single files still commits in groups.
    stops::summary_kind summary = stops::summary_of(run.args, run.counts);
    if (summary != stops::summary_kind::none) finish_commits_or_stop(run);
    stops::print_summary(run.out, run.args, run.counts);
    if (summary == stops::summary_kind::per_pattern) run.counts.files_changed = 0;
    check_break(run);
    driver::clear_file_names(run);
    run.progress.filespec_ended();
}

}  // namespace

int run(int argc, char** argv) {
    if (!platform::ensure_standard_descriptors()) return stops::failure;
    run_context run(argc, argv);
    platform::install_break_handler();

    if (argc <= stops::first_filespec_index) driver::answer_short_command_line(run);

    std::string old_string = decode_or_stop(run, argv[stops::target_index]);
    std::string new_string = decode_or_stop(run, argv[stops::replacement_index]);
    if (old_string.empty()) {
        stops::scene scene = driver::scene_for(run, driver::file_in_process(run));
        stops::stop_empty_target(scene);
    }

    const engine::replacement_rule decoded{old_string, new_string, false};
    for (run.counts.pattern_index = stops::first_filespec_index; run.counts.pattern_index < argc;
         ++run.counts.pattern_index) {
        process_pattern_or_stop(run, decoded);
    }
    // After a last filespec that found nothing.
    finish_commits_or_stop(run);
    // The names of the last filespec have let its directory go: a request
    // that came meanwhile is acted on before the run ends normally, and
    // its sequence speaks of that filespec, as at its end.
    run.counts.pattern_index = argc - 1;
    check_break(run);
    return stops::end_status(run.out, run.failure_noted ? stops::failure : stops::success);
}

}  // namespace tvx
