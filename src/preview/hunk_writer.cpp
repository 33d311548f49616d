#include "preview/hunk_writer.hpp"

#include <algorithm>
#include <limits>

#include "engine/fast_pass.hpp"
#include "preview/change_end.hpp"
#include "preview/diff_stream.hpp"
#include "preview/offset_source.hpp"
#include "preview/read_at.hpp"

namespace tvx::preview {
namespace {

using failure_kind = pass_failure::kind;

// The pass over one hunk. Lines before the hunk's first line (the pass may
// begin earlier) are followed and not shown, and so is what it reads past
// the hunk's end (hunk.hpp, reach_of). Every read of the file
// happens at an occurrence or after the pass, so a failure there ends the
// pass at start_changes(), never at a write that its room promised to
// take.
class hunk_pass {
public:
    hunk_pass(const file_pass& pass, diff_printer& printer, const hunk& h, const writer_buffers& buffers)
        : pass_(pass), edit_(pass.edit), printer_(printer), hunk_(h), buffers_(buffers), tracker_(h.restart) {}

    pass_failure run() {
        offset_source in(pass_.fd, buffers_.pass, hunk_.restart.old_file.offset, reach_of(hunk_.end, edit_));
        diff_stream stream(*this, edit_.replacement_size);
        engine::pass_result result = engine::replace_stream(in, stream, pass_.rule, stream);
        if (failed_) return failed_;
        if (result.stopped == engine::failure::read) return {failure_kind::read, result.error};
        if (!past_end_) tracker_.finish(*this);
        write_context();
        if (failed_) return failed_;
        // Lines that the search counted and this pass did not find (or
        // the other way round): the file is not what it was.
        if (printer_.old_lines() != hunk_.lines.old_count || printer_.new_lines() != hunk_.lines.new_count) {
            return {failure_kind::changed_while_read};
        }
        return {};
    }

    // The pass's consumer.
    int keep(byte_span bytes) {
        if (failed_) return pass_stopped;
        if (!past_end_) tracker_.keep(bytes, *this);
        return 0;
    }

    void occurrence() {
        if (failed_ || past_end_) return;
        tracker_.keep(edit_.kept_before, *this);
        const diff_point& at = tracker_.point();
        // An edit after the hunk's end belongs to a later hunk.
        if (at.old_file.offset >= hunk_.end && !hunk_.ends_file) {
            past_end_ = true;
            return;
        }
        if (!at.in_change && !edit_.changes_nothing() && at.old_file.line >= hunk_.lines.old_first) {
            open_change(at);
            if (failed_) return;
        }
        tracker_.edit(edit_.removed, edit_.inserted, *this);
        tracker_.keep(edit_.kept_after, *this);
    }

    int start_changes() { return failed_ ? pass_stopped : 0; }

    std::size_t room() const noexcept { return failed_ ? 0 : std::numeric_limits<std::size_t>::max(); }

    // The lines.
    void unchanged_line(std::uint64_t begin, std::uint64_t end, std::uint64_t line) {
        if (line < hunk_.lines.old_first || begin >= hunk_.end) return;
        // The unchanged lines that wait are one stretch: they follow each
        // other, and they are written before the next change.
        if (context_begin_ == context_end_) context_begin_ = begin;
        context_end_ = end;
    }

    void change_opened(const diff_point&) {}

    void change_bytes(std::uint64_t new_offset, byte_span bytes) {
        if (!showing_change_ || new_offset >= change_end_) return;
        printer_.line_bytes(line_kind::added, bytes.first(std::min<std::uint64_t>(bytes.size(), change_end_ - new_offset)));
    }

    void change_closed(const diff_point&) {
        // Only the end of the file ends a change inside a line.
        if (showing_change_) printer_.end_without_newline();
        showing_change_ = false;
    }

private:
    // A change begins at `at`, its first edit: first the unchanged lines
    // before it, then its removed lines, then the beginning of its first
    // added line, the old bytes of the line before the edit. Its added
    // lines go on from there as the pass makes them.
    void open_change(const diff_point& at) {
        write_context();
        if (failed_) return;
        change_end end = find_change_end(pass_, at, hunk_.end, buffers_.ahead);
        if (end.error != 0) {
            failed_ = {failure_kind::read, end.error};
            return;
        }
        write_old(line_kind::removed, at.old_file.line_start, end.at.old_file.offset);
        printer_.end_without_newline();
        write_old(line_kind::added, at.old_file.line_start, at.old_file.offset);
        showing_change_ = true;
        change_end_ = end.at.new_file.offset;
    }

    void write_context() {
        if (context_begin_ == context_end_) return;
        write_old(line_kind::context, context_begin_, context_end_);
        printer_.end_without_newline();
        context_begin_ = context_end_ = 0;
    }

    // The old file's bytes [begin, end), read again.
    void write_old(line_kind kind, std::uint64_t begin, std::uint64_t end) {
        while (begin < end && !failed_) {
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffers_.reread.size(), end - begin));
            read_result read = read_at(pass_.fd, begin, buffers_.reread.first(wanted));
            if (read.error != 0) {
                failed_ = {failure_kind::read, read.error};
            } else if (read.size == 0) {
                failed_ = {failure_kind::changed_while_read};
            }
            printer_.line_bytes(kind, buffers_.reread.first(read.size));
            begin += read.size;
        }
    }

    const file_pass& pass_;
    const occurrence_edit& edit_;
    diff_printer& printer_;
    const hunk& hunk_;
    const writer_buffers& buffers_;
    line_tracker tracker_;
    bool showing_change_ = false;
    std::uint64_t change_end_ = 0;  // the new offset where the change shown ends
    bool past_end_ = false;
    std::uint64_t context_begin_ = 0, context_end_ = 0;
    pass_failure failed_;
};

}  // namespace

pass_failure hunk_writer::write(const hunk& h) {
    if (!wrote_any_) printer_.file_header(name_);
    wrote_any_ = true;
    printer_.hunk_header(h.lines);
    return hunk_pass(pass_, printer_, h, buffers_).run();
}

}  // namespace tvx::preview
