#include "preview/hunk_search.hpp"

#include <algorithm>
#include <limits>

#include "engine/fast_pass.hpp"
#include "preview/diff_stream.hpp"
#include "preview/offset_source.hpp"

namespace tvx::preview {
namespace {

using failure_kind = pass_failure::kind;

// Two changes are one hunk when fewer lines than this lie between them.
constexpr std::uint64_t lines_that_part_hunks = 2 * context_lines + 1;

// The writer's pass over a hunk begins at a point where the engine holds
// nothing. From such a point a pass finds exactly the occurrences that the
// whole pass finds after it, and keeps the same bytes: what the engine
// does next depends only on the bytes it holds and the bytes still to
// come, whichever rule it follows (the one-byte push-back rule of today,
// or the leftmost-first rule that falls back along the target's borders),
// since in both the held bytes are its whole state. Such points are:
//  - the start of the file;
//  - the end of any occurrence: the engine has just written the
//    replacement for every byte it held;
//  - for a target without a line feed, the start of any line: held bytes
//    always equal the start of the target and are the last bytes read, so
//    none can include the line feed just before.
// The pass begins there with the lines as they stood there, so it goes
// the same way as this one from there on. It must begin before the
// occurrence whose edit opened the hunk's first change, or at a point
// where that edit already waits (line_tracker.hpp), and before anything
// of the hunk's first line has been taken as a line. The latest known
// point that does wins: for a target without a line feed, the start of
// the hunk's first line or of the line where the edit began (both files
// have the same lines up to either, and nothing waits there); the ends of
// the last three occurrences; the ends of the three before the occurrence
// where the edit began to wait; where the pass of the hunk before began
// (the start of the file for the first hunk). A pass that makes a
// change's added lines again needs only the engine's place: the latest of
// these points before that occurrence.
class hunk_finder {
public:
    hunk_finder(const file_pass& pass, hunk_writer& writer) : pass_(pass), edit_(pass.edit), writer_(writer) {}

    pass_failure run(std::span<unsigned char> buffer) {
        offset_source in(pass_.fd, buffer, 0, offset_source::file_end, pass_.progress);
        diff_stream stream(*this, edit_.replacement_size);
        engine::pass_result result = engine::replace_stream(in, stream, pass_.rule, stream);
        if (failed_) return failed_;
        if (result.stopped == engine::failure::read) return {failure_kind::read, result.error};
        tracker_.finish(*this);
        if (open_) {
            if (trailing_ < context_lines) {
                hunk_.end = tracker_.point().old_file.offset;
                hunk_.ends_file = true;
            }
            complete(std::min(trailing_, context_lines));
        }
        write_pending();
        return failed_;
    }

    // The pass's consumer. A complete hunk is written at the next
    // occurrence or after the pass, so that a failure of its reads ends
    // the pass at start_changes(), never at a write within the room.
    int keep(byte_span bytes) {
        if (failed_) return pass_stopped;
        input_ += bytes.size();
        output_ += bytes.size();
        tracker_.keep(bytes, *this);
        return 0;
    }

    void occurrence() {
        if (failed_) return;
        if (int error = pass_.check.at_occurrence()) {
            failed_ = {failure_kind::refused, error};
            return;
        }
        tracker_.keep(edit_.kept_before, *this);
        write_pending();
        if (failed_) return;
        tracker_.edit(edit_.removed, edit_.inserted, *this);
        tracker_.keep(edit_.kept_after, *this);
        input_ += edit_.target_size;
        output_ += edit_.target_size + growth_;
        // An edit that began to wait here: the points before it are kept
        // for the hunk it may open further down.
        const diff_point& now = tracker_.point();
        if (now.waiting && now.edit.origin_old.offset == input_ - edit_.target_size + edit_.kept_before.size()) {
            std::copy(std::begin(occurrence_ends_), std::end(occurrence_ends_), std::begin(before_wait_));
            wait_origin_ = now.edit.origin_old.offset;
        }
        occurrence_ends_[occurrences_++ % 3] = {{input_, output_}, now};
    }

    int start_changes() { return failed_ ? pass_stopped : 0; }

    std::size_t room() const noexcept { return failed_ ? 0 : std::numeric_limits<std::size_t>::max(); }

    // The lines.
    void unchanged_line(std::uint64_t begin, std::uint64_t end, std::uint64_t) {
        line_starts_[lines_seen_++ % context_lines] = begin;
        if (!open_) return;
        ++trailing_;
        if (trailing_ == context_lines) hunk_.end = end;
        if (trailing_ == lines_that_part_hunks) complete(context_lines);
    }

    void change_opened(const diff_point& at, const edit_origin& origin) {
        if (open_) return;
        // A new hunk. Its first line is up to three lines before the
        // change; those lines are unchanged, since a change of an earlier
        // hunk ended at least seven lines before.
        open_ = true;
        hunk_.ends_file = false;
        const std::uint64_t before = std::min(context_lines, at.old_file.line);
        const std::uint64_t first_offset =
            before == 0 ? at.old_file.line_start : line_starts_[(lines_seen_ - before) % context_lines];
        hunk_.lines.old_first = at.old_file.line - before;
        hunk_.lines.new_first = at.new_file.line - before;
        restart_at(at, origin, before, first_offset);
    }

    void change_closed(const diff_point& at) {
        old_lines_to_change_end_ = at.old_file.lines_begun();
        new_lines_to_change_end_ = at.new_file.lines_begun();
        trailing_ = 0;
    }

private:
    void restart_at(const diff_point& at, const edit_origin& origin, std::uint64_t before,
                    std::uint64_t first_offset) {
        const std::uint64_t first_line = at.old_file.line - before;
        // The edit's occurrence begins this much before the edit.
        const std::uint64_t occurrence_start = origin.old_file.offset - edit_.kept_before.size();
        occurrence_end best = previous_restart_;
        engine_point source = previous_restart_.engine;
        auto consider = [&](const occurrence_end& p, bool sees_the_edit) {
            if (sees_the_edit && p.lines.old_file.line <= first_line && p.engine.input >= best.engine.input) best = p;
            if (p.engine.input <= occurrence_start && p.engine.input >= source.input) source = p.engine;
        };
        auto waits_with_the_edit = [&](const diff_point& p) {
            return p.waiting && p.edit.origin_old.offset == origin.old_file.offset;
        };
        for (const occurrence_end& p : occurrence_ends_) {
            consider(p, p.engine.input <= occurrence_start || waits_with_the_edit(p.lines));
        }
        if (wait_origin_ == origin.old_file.offset) {
            for (const occurrence_end& p : before_wait_) consider(p, p.engine.input <= occurrence_start);
        }
        if (!pass_.target_has_line_feed()) {
            // Both files have the same lines before the hunk's first line,
            // shifted by what the hunks before made longer or shorter.
            const std::uint64_t shift = at.new_file.line_start - at.old_file.line_start;
            diff_point p;
            p.old_file = {first_offset, first_line, first_offset};
            p.new_file = {first_offset + shift, at.new_file.line - before, first_offset + shift};
            consider({{first_offset, first_offset + shift}, p}, first_offset <= occurrence_start);
            if (!origin.in_change) {
                const std::uint64_t start = origin.old_file.line_start;
                p.old_file = {start, origin.old_file.line, start};
                p.new_file = {origin.new_file.line_start, origin.new_file.line, origin.new_file.line_start};
                consider({{start, origin.new_file.line_start}, p}, true);
            }
        }
        hunk_.restart = best.engine;
        hunk_.restart_lines = best.lines;
        hunk_.before_first_edit = source;
        previous_restart_ = best;
    }

    void complete(std::uint64_t trailing) {
        hunk_.lines.old_count = old_lines_to_change_end_ + trailing - hunk_.lines.old_first;
        hunk_.lines.new_count = new_lines_to_change_end_ + trailing - hunk_.lines.new_first;
        // Never full (see pending_); were it full, writing the hunks at once
        // is still right, only a failure could then come at a write.
        if (pending_count_ == std::size(pending_)) write_pending();
        pending_[pending_count_++] = hunk_;
        open_ = false;
    }

    void write_pending() {
        for (std::size_t i = 0; i < pending_count_ && !failed_; ++i) failed_ = writer_.write(pending_[i]);
        pending_count_ = 0;
    }

    const file_pass& pass_;
    const occurrence_edit& edit_;
    hunk_writer& writer_;
    line_tracker tracker_;
    pass_failure failed_;
    // The old offset that the engine has come to (the lines may lag
    // behind it while an edit waits), and the new one.
    std::uint64_t input_ = 0, output_ = 0;
    // What each occurrence adds to the output (modulo 2^64: it may shrink).
    const std::uint64_t growth_ = edit_.replacement_size - edit_.target_size;

    // The hunk being found, and the complete hunks not yet written. Between
    // two occurrences at most three hunks become complete: the one open
    // before, one opened where the edit that waited from before takes its
    // place at the first of them, and one where the edit of that
    // occurrence, if it waits, takes its place before the second (an edit
    // waits only where it may open a change, and takes its place at the
    // latest at the next occurrence).
    bool open_ = false;
    hunk hunk_;
    hunk pending_[3];
    std::size_t pending_count_ = 0;
    // Lines up to the end of the last change, and unchanged lines since.
    std::uint64_t old_lines_to_change_end_ = 0, new_lines_to_change_end_ = 0;
    std::uint64_t trailing_ = 0;

    // Where the last three unchanged lines begin, and the points after the
    // last three occurrences.
    std::uint64_t line_starts_[context_lines] = {};
    std::uint64_t lines_seen_ = 0;
    // A point where a pass may begin: where the engine stands there, and
    // the lines (the start of the file until there are others).
    struct occurrence_end {
        engine_point engine;
        diff_point lines;
    };
    occurrence_end occurrence_ends_[3];
    std::uint64_t occurrences_ = 0;  // the next one goes to occurrence_ends_[occurrences_ % 3]
    // The same, as they were where the last edit that waited began, and
    // the offset where it began.
    occurrence_end before_wait_[3];
    std::uint64_t wait_origin_ = std::numeric_limits<std::uint64_t>::max();
    // Where the last hunk's pass began.
    occurrence_end previous_restart_;
};

}  // namespace

pass_failure search_hunks(const file_pass& pass, hunk_writer& writer, std::span<unsigned char> buffer) {
    return hunk_finder(pass, writer).run(buffer);
}

}  // namespace tvx::preview
