#include "driver/one_file.hpp"

#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ahead/read_ahead.hpp"
#include "console/shown.hpp"
#include "driver/commits.hpp"
#include "driver/ending.hpp"
#include "engine/fast_pass.hpp"
#include "platform/signals.hpp"
#include "rewrite/full_disk.hpp"
#include "stops/stops.hpp"

namespace tvx::driver {
namespace {

using console::shown;
using stops::stop;

rewrite::file_rewrite& in_process(run_context& run) { return *run.file; }

// The file becomes a file to change at its first occurrence, and only
// then: a file without one is only read, so a read-only file, a running
// program or a file in a directory where nothing can be made is no
// failure for it. The update check comes first, before anything of the
// occurrence shows; then the work file is made and the stream takes it.
void begin_changes_or_stop(run_context& run) {
    rewrite::file_rewrite& file = in_process(run);
    check_break(run);
    if (int error = file.check_update()) stop_run(run, file_in_process(run), stop::open_file, error);
    check_break(run);
    file.draw_temp_names(run.temp_names);
    bool needs_name = false;
    int error = rewrite::once_more_on_full_disk(&run, [&] {
        rewrite::file_rewrite::made made = file.make_unnamed_work_file();
        needs_name = made.needs_name;
        return made.error;
    });
    if (error == 0 && needs_name) {
        // A work file under its name could not vanish unseen with a stop
        // of a file ahead: those go first.
        commit_waiting_or_stop(run);
        error = rewrite::once_more_on_full_disk(&run, [&] { return file.make_named_work_file(); });
    }
    if (error != 0) stop_run(run, file_in_process(run), stop::open_work_file, error);
}

// Records the first changed file and prints the file's announcement line.
// Both events may end the run: the first occurrence through the stops of
// the update check and the work file, the announcement at the look for a
// break request after it.
struct announcing_events {
    run_context& run;
    const engine::replacement_rule& rule;
    bool changing = false;

    void occurrence_found() {
        if (!changing) {
            begin_changes_or_stop(run);
            changing = true;
        }
        run.search.record_first_changed();
    }
    void announce() {
        const char* orig_name = in_process(run).names().orig_name.c_str();
        if (rule.delete_mode) {
            run.out.say("\nDeleting << %s >> in << %s >>", shown(run.args.target_arg()).c_str(),
                        shown(orig_name).c_str());
        } else {
            run.out.say("\nReplacing << %s >> with << %s >> in << %s >>", shown(run.args.target_arg()).c_str(),
                        shown(run.args.replacement_arg()).c_str(), shown(orig_name).c_str());
        }
        check_break(run);
    }
};

// The files after the file in process, in the order the run comes to them:
// the rest of its directory's listing, then the file specifications after
// it that name one file each (a shell's glob), up to the first that
// searches. The walk of a tree enters directories not known yet.
bool upcoming_file(const run_context& run, std::size_t i, ahead::upcoming_file& file) {
    std::span<const std::string> listing = run.search.upcoming();
    const int index = run.counts.pattern_index;
    if (i < listing.size()) {
        file = {index, run.search.found_directory(), {}, listing[i]};
        return true;
    }
    if (run.search.walks_a_tree()) return false;
    const std::size_t later = i - listing.size() + 1;
    if (later >= static_cast<std::size_t>(run.first_search_after(index) - index)) return false;
    const int at = index + static_cast<int>(later);
    // Not searched yet, so still as typed.
    std::string_view typed(run.args.filespec(at));
    std::size_t name_at = typed.rfind('/') + 1;  // 0 without a '/'
    if (name_at == typed.size()) return false;
    file = {at, nullptr, std::string(typed.substr(0, name_at)), std::string(typed.substr(name_at))};
    return true;
}

void read_ahead(run_context& run) {
    run.ahead->offer([&](std::size_t i, ahead::upcoming_file& file) { return upcoming_file(run, i, file); },
                     run.files_to_read_ahead());
}

// The open of the file in process, or what a read ahead of its turn made
// of it. True when it was read ahead to its end without an occurrence: it
// is done then.
bool open_file_or_stop(run_context& run) {
    rewrite::file_rewrite& file = in_process(run);
    check_break(run);
    int error = 0;
    bool without_occurrence = false;
    ahead::taken early = ahead::not_taken::none;
    if (run.ahead) {
        early = run.ahead->take(run.counts.pattern_index, file.directory(), file.entry(), run.search.found_version());
        read_ahead(run);
    }
    if (auto* none = std::get_if<ahead::not_taken>(&early); none && *none == ahead::not_taken::interrupted) {
        check_break(run);
    }
    if (auto* e = std::get_if<ahead::early_file>(&early)) {
        error = e->opened.error;
        if (error == 0 && e->without_occurrence) {
            // Read whole and closed: nothing is left to read.
            without_occurrence = true;
            file.take_closed_read_ahead(e->opened.version, e->close_error);
        } else if (error == 0) {
            file.open_read_ahead(std::move(e->opened), std::move(e->read), std::move(e->spare_work));
        }
    } else {
        error = file.open();
    }
    if (error == 0 && run.group.is_waiting(file.version_read().identity)) {
        // A file that waits for its commit (a later filespec finds it again,
        // or another link to it): it is read once the group is committed,
        // as it would be then.
        file.close_input();
        commit_waiting_or_stop(run);
        error = file.open();
        without_occurrence = false;
    }
    if (error != 0) stop_run(run, file_in_process(run), stop::open_file, error);
    // A request that came during the open finds the file as it was before:
    // no work file yet, as when the file is about to be opened.
    check_break(run);
    file.start_reading(run.buffers(), &run.progress, &run, run.jobs > 1 ? &run.sync_workers : nullptr);
    if (without_occurrence) run.progress.read_whole(static_cast<std::uint64_t>(file.version_read().size));
    return without_occurrence;
}

[[noreturn]] void stop_for(run_context& run, const engine::pass_result& result) {
    using engine::failure;
    stop which = stop::plain_write;
    switch (result.stopped) {
    case failure::write_after_hold: which = stop::write_after_hold; break;
    case failure::held_at_end: which = stop::held_at_end; break;
    case failure::put_a_string: which = stop::put_a_string; break;
    case failure::read: which = stop::read; break;
    case failure::plain_write:
    case failure::none: break;
    }
    stop_run(run, file_in_process(run), which, result.error);
}

void leave_unchanged_or_stop(run_context& run) {
    rewrite::file_rewrite& file = in_process(run);
    if (int error = file.close_streams(rewrite::pending::write)) {
        stop_run(run, file_in_process(run), stop::close_streams, error);
    }
    check_break(run);
    // The file is done: from here on a request finds no file in process.
    file.leave_unchanged();
}

// What the preview writes and how it meets the file's first occurrence:
// with the update check, as the rewrite does (it writes nothing either).
class previewed_file final : public preview::diff_output {
public:
    explicit previewed_file(run_context& run) : run_(run) {}

    int first_occurrence() override {
        check_break(run_);
        int error = in_process(run_).check_update();
        if (error == 0) check_break(run_);
        return error;
    }
    void write(std::string_view bytes) override { run_.out.write_diff(bytes); }

private:
    run_context& run_;
};

}  // namespace

void preview_file_or_stop(run_context& run, preview::diff_writer& writer) {
    (void)open_file_or_stop(run);
    rewrite::file_rewrite& file = in_process(run);
    previewed_file out(run);
    preview::diff_result result = writer.write(file.input().fd(), file.names().orig_name, out, &run.progress);
    switch (result.outcome) {
    case preview::diff_outcome::unchanged: break;
    case preview::diff_outcome::changed:
    case preview::diff_outcome::binary: run.preview_changes = true; break;
    case preview::diff_outcome::refused: stop_run(run, file_in_process(run), stop::open_file, result.error);
    case preview::diff_outcome::read_failed: stop_run(run, file_in_process(run), stop::read, result.error);
    // Bytes that changed while they were read would make a diff that no
    // version of the file had.
    case preview::diff_outcome::changed_while_read: stop_run(run, file_in_process(run), stop::read, ESTALE);
    }
    check_break(run);
    leave_unchanged_or_stop(run);
}

void begin_file(run_context& run) {
    clear_file_names(run);
    const std::string& entry = run.search.found_name();
    run.names_directory = run.search.found_directory();
    run.file.emplace(run.names_directory, entry, rewrite::names_of_found(run.search.found_prefix(), entry));
    run.progress.file_begun(entry);
}

void clear_file_names(run_context& run) {
    // A work file that stayed on disk after a failed commit is left alone:
    // the names now speak of the next file, which has no work file yet.
    if (run.file) run.file->keep_work_file_on_disk();
    run.file.reset();
    run.last_names = {};
    run.names_directory.reset();
}

void rewrite_file_or_stop(run_context& run, const engine::replacement_rule& rule) {
    const bool without_occurrence = open_file_or_stop(run);
    rewrite::file_rewrite& file = in_process(run);
    if (without_occurrence) {
        // Where the pass over the file would have come back.
        check_break(run);
        return leave_unchanged_or_stop(run);
    }

    announcing_events events{run, rule};
    engine::pass_result result = engine::replace_stream(file.input(), file.work(), rule, events);
    if (result.stopped != engine::failure::none) stop_for(run, result);

    check_break(run);
    if (result.match_count == 0) return leave_unchanged_or_stop(run);
    if (int error = file.write_out()) stop_run(run, file_in_process(run), stop::write_out, error);
    if (int error = rewrite::once_more_on_full_disk(&run, [&] { return file.carry_attributes(); })) {
        // The disk notice comes only for a full disk.
        stop_run(run, file_in_process(run), rewrite::is_full_disk(error) ? stop::write_out : stop::write_out_attribute,
                 error);
    }
    // Where the swap itself takes space (overlayfs copies the file up), a
    // waiting file would find that space taken by the files behind it,
    // which a run committing it at once leaves free: the group brings it
    // nothing.
    const bool may_wait = file.state() == rewrite::work_state::unnamed && run.group.takes(file.work_size()) &&
                          !file.swap_may_take_space() && run.has_descriptors_for_a_waiting_file(file.work().fd());
    // The input goes here, in the same place of every file's life, whether
    // it waits or not. A file committed at once keeps its old contents
    // open, to be freed on the releasing thread once their name is gone; a
    // waiting file holds its work file alone.
    file.close_input(may_wait ? rewrite::file_rewrite::old_contents::let_go
                              : rewrite::file_rewrite::old_contents::keep);
    // A request that came since the last look found the file in process,
    // before its sync, where a run committing it at once looks next: it is
    // committed at once then, and the request is acted on at that look.
    if (may_wait && !platform::break_requested()) {
        // Its disk writes start now; the sync, the name and the commit come
        // in the group's turn, each step as for a file committed at once.
        file.start_writeback();
        run.last_names = file.names();
        bool full = run.group.wait(std::move(file), result.match_count, run.counts.pattern_index);
        run.file.reset();
        if (full) commit_waiting_or_stop(run);
        return;
    }
    commit_waiting_or_stop(run);
    commit_or_stop(run, file_in_process(run), file, result.match_count);
}

}  // namespace tvx::driver
