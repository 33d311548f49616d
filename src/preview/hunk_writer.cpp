#include "preview/hunk_writer.hpp"

#include <algorithm>

#include "engine/fast_pass.hpp"
#include "preview/added_lines.hpp"
#include "preview/diff_stream.hpp"
#include "preview/offset_source.hpp"
#include "preview/read_stretch.hpp"

namespace tvx::preview {
namespace {

using failure_kind = pass_failure::kind;

// The pass over one hunk. Lines before the hunk's first line (the pass may
// begin earlier) are followed and not shown, and so is what it reads past
// the hunk's end (hunk.hpp, reach_of). Each unchanged line is written when
// it is complete, each change when it has ended. The pass tells the engine
// no room: a read that fails ends it at a write.
class hunk_pass {
public:
    hunk_pass(const file_pass& pass, diff_printer& printer, const hunk& h, const writer_buffers& buffers)
        : pass_(pass),
          edit_(pass.edit),
          printer_(printer),
          hunk_(h),
          buffers_(buffers),
          tracker_(h.restart_lines),
          line_feed_target_(pass.target_has_line_feed()),
          growth_(edit_.replacement_size - edit_.target_size) {
        occurrence_ends_[0] = occurrence_ends_[1] = occurrence_ends_[2] = h.restart;
    }

    pass_failure run() {
        offset_source in(pass_.fd, buffers_.pass, hunk_.restart.input, reach_of(hunk_.end, edit_));
        diff_stream stream(*this, edit_.replacement_size);
        engine::pass_result result = engine::replace_stream(in, stream, pass_.rule, stream);
        if (failed_) return failed_;
        if (result.stopped == engine::failure::read) return {failure_kind::read, result.error};
        if (!past_end_) tracker_.finish(*this);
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
        input_ += bytes.size();
        if (!past_end_) tracker_.keep(bytes, *this);
        return failed_ ? pass_stopped : 0;
    }

    void occurrence() {
        if (failed_ || past_end_) return;
        // An occurrence after the hunk's end belongs to a later hunk.
        if (input_ >= hunk_.end && !hunk_.ends_file) {
            past_end_ = true;
            return;
        }
        input_ += edit_.target_size;
        tracker_.occurrence(edit_, *this);
        // Where the engine's output stands after it, for the passes that
        // make added lines again.
        const engine_point& last = occurrence_ends_[(occurrences_ + 2) % 3];
        occurrence_ends_[occurrences_ % 3] = {input_, last.output + (input_ - last.input) + growth_};
        ++occurrences_;
    }

    int start_changes() { return failed_ ? pass_stopped : 0; }

    // The lines.
    void unchanged_line(std::uint64_t begin, std::uint64_t end, std::uint64_t line) {
        if (failed_ || line < hunk_.lines.old_first || begin >= hunk_.end) return;
        write_old(line_kind::context, begin, end);
        printer_.end_without_newline();
    }

    void change_opened(const diff_point& at, const edit_origin& origin) {
        change_old_ = at.old_file.line_start;
        change_new_ = at.new_file.line_start;
        showing_change_ = at.old_file.line >= hunk_.lines.old_first &&
                          (change_old_ < hunk_.end || hunk_.ends_file);
        added_from_ = added_lines_start(origin);
    }

    void change_closed(const diff_point& end) {
        if (!showing_change_ || failed_) return;
        showing_change_ = false;
        write_old(line_kind::removed, change_old_, end.old_file.offset);
        printer_.end_without_newline();
        if (failed_) return;
        failed_ = write_added_lines(pass_, printer_, added_from_, change_new_, end.new_file.offset, buffers_.added);
        printer_.end_without_newline();
    }

private:
    // A point where the engine holds nothing (hunk_search.cpp), before the
    // occurrence of the edit that opened the change (where it began, before
    // it moved down), whose output does not reach past the change's first
    // added byte: for a target without a line feed, the start of the line
    // where that edit began, where the two files stand as the lines show
    // (every edit before it has taken its place); else the latest of the
    // ends of the last three occurrences and the point before the hunk's
    // first edit that the search found.
    engine_point added_lines_start(const edit_origin& origin) const {
        if (!line_feed_target_) return {origin.old_file.line_start, origin.new_file.line_start};
        const std::uint64_t occurrence_start = origin.old_file.offset - edit_.kept_before.size();
        engine_point best = hunk_.before_first_edit;
        for (const engine_point& p : occurrence_ends_) {
            if (p.input <= occurrence_start && p.output <= change_new_ && p.input >= best.input) best = p;
        }
        return best;
    }

    // The old file's bytes [begin, end), read again.
    void write_old(line_kind kind, std::uint64_t begin, std::uint64_t end) {
        while (begin < end && !failed_) {
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffers_.reread.size(), end - begin));
            read_result read = read_stretch(pass_.fd, begin, buffers_.reread.first(wanted));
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
    // The old offset that the engine has come to: the lines may lag
    // behind it while an edit waits.
    std::uint64_t input_ = hunk_.restart.input;
    const bool line_feed_target_;
    // What each occurrence adds to the output (modulo 2^64: it may shrink).
    const std::uint64_t growth_;
    // The ends of the last three occurrences; the next one goes to
    // occurrence_ends_[occurrences_ % 3].
    engine_point occurrence_ends_[3];
    std::uint64_t occurrences_ = 0;
    bool showing_change_ = false;
    std::uint64_t change_old_ = 0, change_new_ = 0;  // where the change begins
    engine_point added_from_;
    bool past_end_ = false;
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
