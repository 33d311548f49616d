#include "driver/run.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/shown.hpp"
#include "decode/decode_arg.hpp"
#include "decode/escape_notes.hpp"
#include "driver/commits.hpp"
#include "driver/ending.hpp"
#include "driver/one_file.hpp"
#include "driver/help_screen.hpp"
#include "driver/options.hpp"
#include "driver/run_context.hpp"
#include "platform/signals.hpp"
#include "platform/standard_fds.hpp"
#include "platform/terminal.hpp"
#include "platform/write_all.hpp"
#include "preview/diff_writer.hpp"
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

// The search's looks for the next file: where that file is read ahead
// already, the look tells whether it is still as it was read.
found look_for_first_file(run_context& run, char* filespec) {
    if (run.ahead) run.ahead->before_look();
    return run.search.start(filespec);
}

found look_for_next_file(run_context& run) {
    if (run.ahead) run.ahead->before_look();
    return run.search.next();
}

// The search's answer, once every directory it skipped on the way is told.
found told_or_break(run_context& run, found answer) {
    while (answer == found::skipped_directory) {
        const search::skipped_directory& skipped = run.search.skipped();
        driver::report_and_go_on(run, driver::file_in_process(run), stops::goes_on::directory_unreadable,
                                 skipped.error, skipped.shown);
        check_break(run);
        answer = look_for_next_file(run);
    }
    // The search gives up only for a request that the look acts on.
    if (answer == found::interrupted) check_break(run);
    return answer;
}

void finish_commits_or_stop(run_context& run) {
    driver::commit_waiting_or_stop(run);
    driver::sync_directories_or_break(run);
}

// The preview's writer, made once for the run and again where its rule
// changes: delete mode comes with the first filespec that finds a file.
struct preview_writer {
    std::optional<preview::diff_writer> writer;
    bool delete_mode = false;

    preview::diff_writer& for_rule(const engine::replacement_rule& rule) {
        if (!writer || delete_mode != rule.delete_mode) {
            writer.emplace(rule, console::standard_output_kind() == console::console_kind::terminal
                                     ? preview::diff_style::terminal
                                     : preview::diff_style::plain);
            delete_mode = rule.delete_mode;
        }
        return *writer;
    }
};

// Each file found: its rewrite, or in a preview its diff. A run that keeps
// going gives up a file that failed and goes on with the next.
void process_file_or_stop(run_context& run, const engine::replacement_rule& rule, preview_writer& preview) {
    driver::begin_file(run);
    try {
        if (run.options.diff) {
            driver::preview_file_or_stop(run, preview.for_rule(rule));
        } else {
            driver::rewrite_file_or_stop(run, rule);
        }
    } catch (const driver::file_given_up&) {
        // Its failure is told and its work file gone.
    }
    check_break(run);
}

void process_pattern_or_stop(run_context& run, const engine::replacement_rule& decoded, preview_writer& preview) {
    run.progress.filespec_begun();
    char* filespec = run.args.filespec(run.counts.pattern_index);
    if (told_or_break(run, look_for_first_file(run, filespec)) != found::file) {
        // A filespec without wildcards names a file the user meant to be
        // there: the run goes on, but does not end as a success.
        const bool literal = search::is_literal_filespec(filespec);
        if (literal) {
            run.out.say_failure("\nNo matching file(s) found for file pattern < %s >.\n\n", shown(filespec).c_str());
        } else {
            run.out.say("\nNo matching file(s) found for file pattern < %s >.\n\n", shown(filespec).c_str());
        }
        check_break(run);
        if (literal) run.failure_noted = true;
        if (run.counts.pattern_index == run.args.argc - 1) run.search.let_go_of_last_directory();
        run.progress.filespec_ended();
        return;
    }
    run.out.say("\nProcessing file pattern < %s >.", shown(filespec).c_str());
    check_break(run);
    if (selects_delete_mode(run.args.replacement_arg())) run.counts.delete_mode = true;
    const engine::replacement_rule rule{decoded.target, decoded.replacement, run.counts.delete_mode};
    do {
        process_file_or_stop(run, rule, preview);
    } while (told_or_break(run, look_for_next_file(run)) == found::file);
    // The files a summary counts are committed and their directories synced
    // before it: a filespec without a summary of its own (several of them,
    // replacing) leaves its waiting files and directories to the next one,
    // so that a shell glob of single files still commits in groups.
    stops::summary_kind summary = stops::summary_of(run.args, run.counts);
    if (summary != stops::summary_kind::none) finish_commits_or_stop(run);
    stops::print_summary(run.out, run.args, run.counts);
    if (summary == stops::summary_kind::per_pattern) run.counts.files_changed = 0;
    // The summary of the last filespec is the run's last line: every file
    // it counts is committed.
    if (summary != stops::summary_kind::none && run.counts.pattern_index == run.args.argc - 1) {
        run.last_line_printed = true;
    }
    check_break(run);
    driver::clear_file_names(run);
    if (run.counts.pattern_index == run.args.argc - 1) run.search.let_go_of_last_directory();
    run.progress.filespec_ended();
}

bool is_help_or_version(std::string_view arg) { return arg == "--help" || arg == "--version"; }

}  // namespace

int run(int argc, char** argv) {
    if (!platform::ensure_standard_descriptors()) return stops::failure;
    // Alone on the command line, where the help screen would come anyway,
    // these two are answered; anywhere else they are options it does not
    // know.
    if (argc == 2 && is_help_or_version(argv[1])) {
        run_context run(argc, argv);
        platform::install_break_handler();
        driver::answer_help_or_version(run, argv[1]);
    }
    driver::options_read read = driver::read_options(argc, argv);
    if (read.mistake) {
        (void)platform::write_all(platform::standard_error, read.mistake->data(), read.mistake->size());
        return stops::failure;
    }
    // The program, then what follows the options: the roles and counts of
    // the arguments are those after the options.
    std::vector<char*> arguments{argv[0]};
    for (int at = read.operands_at; at < argc; ++at) arguments.push_back(argv[at]);
    const int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);

    run_context run(count, arguments.data(), read.options);
    if (read.options.diff) run.out.become_preview();
    platform::install_break_handler();

    if (count <= stops::first_filespec_index) {
        driver::show_help_screen(run, count <= 1 ? driver::help_request::no_arguments
                                                 : driver::help_request::too_few_arguments);
    }

    // Before anything else, on standard error: the escapes that other tools
    // read as control characters.
    const std::string notes =
        decode::escape_notes(arguments[stops::target_index], arguments[stops::replacement_index]);
    (void)platform::write_all(platform::standard_error, notes.data(), notes.size());

    std::string old_string = decode_or_stop(run, arguments[stops::target_index]);
    std::string new_string = decode_or_stop(run, arguments[stops::replacement_index]);
    if (old_string.empty()) {
        stops::scene scene = driver::scene_for(run, driver::file_in_process(run));
        stops::stop_empty_target(scene);
    }

    const engine::replacement_rule decoded{old_string, new_string, false};
    run.read_ahead_for(old_string);
    preview_writer preview;
    for (run.counts.pattern_index = stops::first_filespec_index; run.counts.pattern_index < count;
         ++run.counts.pattern_index) {
        process_pattern_or_stop(run, decoded, preview);
    }
    // After a last filespec that found nothing: its files are those of the
    // last filespec, whose summary a stop or a break prints.
    run.counts.pattern_index = count - 1;
    finish_commits_or_stop(run);
    // Everything is out: a request that came since ends the program by its
    // signal, before it ends normally.
    run.last_line_printed = true;
    check_break(run);
    // A preview ends as diff does: 0 when no file would change, 1 when some
    // would, 2 after any failure.
    if (run.options.diff) {
        return stops::end_status(run.out, run.failure_noted ? 2 : run.preview_changes ? 1 : 0, 2);
    }
    return stops::end_status(run.out, run.failure_noted ? stops::failure : stops::success);
}

}  // namespace tvx
