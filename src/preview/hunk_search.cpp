#include "preview/hunk_search.hpp"

#include <algorithm>
#include <limits>
#include <optional>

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
// For a target without a line feed the pass begins at the hunk's first
// line. For one with a line feed it begins at the end of the last
// occurrence before that line, or at the start: it follows the stretch
// from there without showing it. That occurrence is one of the last two
// before the hunk's first change. The one before the last ends before the
// last begins, which is at or before its own edit; that edit lies in a
// change of an earlier hunk, at least seven unchanged lines before this
// hunk's first change and so before the hunk's first line.
class hunk_finder {
public:
    hunk_finder(const file_pass& pass, hunk_writer& writer) : pass_(pass), edit_(pass.edit), writer_(writer) {}

    pass_failure run(std::span<unsigned char> buffer) {
        offset_source in(pass_.fd, buffer, 0, offset_source::file_end, progress_reads::counted);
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
        occurrence_ends_[0] = occurrence_ends_[1];
        occurrence_ends_[1] = tracker_.point();
        occurrences_ = std::min(occurrences_ + 1, 2);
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

    void change_opened(const diff_point& at) {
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
        hunk_.restart = restart_point(at, before, first_offset);
    }

    void change_bytes(std::uint64_t, byte_span) {}

    void change_closed(const diff_point& at) {
        old_lines_to_change_end_ = at.old_file.lines_begun();
        new_lines_to_change_end_ = at.new_file.lines_begun();
        trailing_ = 0;
    }

private:
    diff_point restart_point(const diff_point& at, std::uint64_t before, std::uint64_t first_offset) const {
        if (!pass_.target_has_line_feed()) {
            // Before the change the two files have the same lines, shifted
            // by what the earlier changes made longer or shorter.
            const std::uint64_t shift = at.new_file.line_start - at.old_file.line_start;
            diff_point p;
            p.old_file = {first_offset, at.old_file.line - before, first_offset};
            p.new_file = {first_offset + shift, at.new_file.line - before, first_offset + shift};
            return p;
        }
        for (int i = 1; i >= 2 - occurrences_; --i) {
            if (occurrence_ends_[i].old_file.offset <= first_offset) return occurrence_ends_[i];
        }
        return {};
    }

    void complete(std::uint64_t trailing) {
        hunk_.lines.old_count = old_lines_to_change_end_ + trailing - hunk_.lines.old_first;
        hunk_.lines.new_count = new_lines_to_change_end_ + trailing - hunk_.lines.new_first;
        pending_ = hunk_;
        open_ = false;
    }

    void write_pending() {
        if (!pending_) return;
        failed_ = writer_.write(*pending_);
        pending_.reset();
    }

    const file_pass& pass_;
    const occurrence_edit& edit_;
    hunk_writer& writer_;
    line_tracker tracker_;
    pass_failure failed_;

    // The hunk being found, and one complete hunk not yet written (the
    // next one can only be complete after the next occurrence).
    bool open_ = false;
    hunk hunk_;
    std::optional<hunk> pending_;
    // Lines up to the end of the last change, and unchanged lines since.
    std::uint64_t old_lines_to_change_end_ = 0, new_lines_to_change_end_ = 0;
    std::uint64_t trailing_ = 0;

    // Where the last three unchanged lines begin, and the points after the
    // last two occurrences.
    std::uint64_t line_starts_[context_lines] = {};
    std::uint64_t lines_seen_ = 0;
    diff_point occurrence_ends_[2];
    int occurrences_ = 0;
};

}  // namespace

pass_failure search_hunks(const file_pass& pass, hunk_writer& writer, std::span<unsigned char> buffer) {
    return hunk_finder(pass, writer).run(buffer);
}

}  // namespace tvx::preview
