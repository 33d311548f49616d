// The lines of the diff, as a pass goes through the file: the bytes it
// keeps and the edit of each occurrence (occurrence_edit.hpp) make lines
// that are unchanged and changes, each change a run of whole lines of the
// old file that gives way to a run of whole lines of the new one.
//
// A change begins at the start of the line where an edit begins. It may
// end at the first place after its last edit where both files are at the
// start of a line: with each byte kept, both files get the same byte, so
// from there on their lines are the same until the next edit. It has
// ended there once a whole unchanged line has followed; an edit that comes
// before that line is complete belongs to the same change, as no unchanged
// line lies between them, and `diff -u` too shows such edits as one run of
// removed lines followed by one run of added lines. At the end of the
// input an open change ends there, with a last line without a line feed on
// either side.
//
// Everything a point holds is a few numbers, so a pass that begins again
// somewhere starts from a copy of the point it had there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "preview/occurrence_edit.hpp"

namespace tvx::preview {

// Where a point of the diff stands in one of the two files.
struct file_position {
    std::uint64_t offset = 0;      // of the next byte
    std::uint64_t line = 0;        // the line feeds before it: the index of its line
    std::uint64_t line_start = 0;  // where that line begins

    bool at_line_start() const noexcept { return offset == line_start; }

    // The lines begun before `offset`, a line without its line feed too.
    std::uint64_t lines_begun() const noexcept { return line + (at_line_start() ? 0 : 1); }

    void advance(byte_span bytes) noexcept {
        if (bytes.empty()) return;
        const unsigned char* p = bytes.data();
        const unsigned char* const end = p + bytes.size();
        while (const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            p = static_cast<const unsigned char*>(feed) + 1;
            ++line;
            line_start = offset + static_cast<std::uint64_t>(p - bytes.data());
        }
        offset += bytes.size();
    }
};

struct diff_point {
    file_position old_file, new_file;
    bool in_change = false;
    // In a change: both files were at the start of a line at `end_*` and
    // every byte since was kept, so the change ends there unless an edit
    // comes before the next line feed.
    bool may_end = false;
    file_position end_old, end_new;
};

// What a pass does with the lines: `unchanged_line(begin, end, line)` gets
// an unchanged line by its old offsets and its index in the old file;
// `change_opened` the point of the first edit of a change (the change
// begins at the line starts there); `change_bytes(offset, bytes)` the new
// bytes from a change's first edit on, with the new offset of the first,
// up to where the change is known to have ended (so some bytes after its
// end too); `change_closed` the point where it ended, right before the
// first unchanged line after it.
template <class H>
concept lines_handler = requires(H h, const diff_point& at, byte_span bytes, std::uint64_t n) {
    h.unchanged_line(n, n, n);
    h.change_opened(at);
    h.change_bytes(n, bytes);
    h.change_closed(at);
};

class line_tracker {
public:
    line_tracker() = default;
    explicit line_tracker(const diff_point& from) noexcept : at_(from) {}

    const diff_point& point() const noexcept { return at_; }

    // Bytes that both files have here.
    template <lines_handler Handler>
    void keep(byte_span bytes, Handler& handler) {
        while (!bytes.empty()) {
            if (at_.in_change && !at_.may_end && at_.old_file.at_line_start() && at_.new_file.at_line_start()) {
                at_.may_end = true;
                at_.end_old = at_.old_file;
                at_.end_new = at_.new_file;
            }
            // One line at a time, or what there is of it.
            const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
            const std::size_t size =
                feed ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - bytes.data()) + 1
                     : bytes.size();
            byte_span piece = bytes.first(size);
            const std::uint64_t line_begin = at_.old_file.line_start;
            if (at_.in_change) handler.change_bytes(at_.new_file.offset, piece);
            at_.old_file.advance(piece);
            at_.new_file.advance(piece);
            bytes = bytes.subspan(size);
            if (!feed) continue;
            if (at_.in_change && at_.may_end) end_change(handler);
            if (!at_.in_change) handler.unchanged_line(line_begin, at_.old_file.offset, at_.old_file.line - 1);
        }
    }

    // `removed` of the old file gives way to `inserted`.
    template <lines_handler Handler>
    void edit(byte_span removed, byte_span inserted, Handler& handler) {
        if (removed.empty() && inserted.empty()) return;
        if (!at_.in_change) {
            at_.in_change = true;
            handler.change_opened(at_);
        }
        at_.may_end = false;
        if (!inserted.empty()) handler.change_bytes(at_.new_file.offset, inserted);
        at_.old_file.advance(removed);
        at_.new_file.advance(inserted);
    }

    // One occurrence, at the point where the bytes before it are kept.
    template <lines_handler Handler>
    void occurrence(const occurrence_edit& edit_bytes, Handler& handler) {
        keep(edit_bytes.kept_before, handler);
        edit(edit_bytes.removed, edit_bytes.inserted, handler);
        keep(edit_bytes.kept_after, handler);
    }

    // The end of the input: an open change ends here, and so does a last
    // unchanged line without a line feed.
    template <lines_handler Handler>
    void finish(Handler& handler) {
        if (at_.in_change) {
            if (!at_.may_end) {
                at_.may_end = true;
                at_.end_old = at_.old_file;
                at_.end_new = at_.new_file;
            }
            const std::uint64_t end = at_.end_old.offset;
            end_change(handler);
            // Kept bytes after the end: a last line without a line feed.
            if (at_.old_file.offset > end) handler.unchanged_line(end, at_.old_file.offset, at_.old_file.line);
        } else if (!at_.old_file.at_line_start()) {
            handler.unchanged_line(at_.old_file.line_start, at_.old_file.offset, at_.old_file.line);
        }
    }

private:
    template <lines_handler Handler>
    void end_change(Handler& handler) {
        diff_point end;
        end.old_file = at_.end_old;
        end.new_file = at_.end_new;
        at_.in_change = at_.may_end = false;
        handler.change_closed(end);
    }

    diff_point at_;
};

}  // namespace tvx::preview
