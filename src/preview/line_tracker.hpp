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
// An edit that only removes or only inserts bytes, and would begin a
// change, may stand anywhere in a run of kept bytes that repeat it:
// removing "b\n" from "b\nb\nx" at 0 or at 2 gives the same file, and
// inserting "\n" before or after the line feed of "a\n" too. `diff -u`
// moves such a change as far down as equal lines let it; so the edit waits
// while the kept bytes after it repeat it, and then takes the last place
// where it stands on whole lines (at the start of a line, ending with a
// line feed), or its own place where there is none. The bytes it passed
// repeat it, so they need not be held: they are made again from it. The
// same edit coming right where the waiting one could stand last joins it,
// and the two wait on together (a blank line added after each line of a
// run of blank lines goes, all of them, to the end of the run). The same
// goes for such an edit right after a change that may have ended, unless
// it stands on whole lines already: moved past a line feed, it leaves an
// unchanged line between, as `diff -u` shows it.
//
// Everything a point holds is a few numbers and a view of the rule's
// bytes, so a pass that begins again somewhere starts from a copy of the
// point it had there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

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

    // Moves over `size` bytes of which only the last may be a line feed.
    void pass(std::size_t size, bool ends_line) noexcept {
        offset += size;
        if (ends_line) {
            ++line;
            line_start = offset;
        }
    }
};

// An edit that waits to take its place (see above).
struct waiting_edit {
    static constexpr std::uint64_t nowhere = std::numeric_limits<std::uint64_t>::max();

    byte_span pattern;            // the bytes it removes or inserts, once per copy
    bool removes = false;
    std::uint64_t copies = 1;     // the edits it stands for: itself and those that joined it
    std::uint64_t passed = 0;     // kept bytes since, each equal to the pattern repeated
    std::size_t phase = 0;        // passed % pattern.size()
    std::uint64_t whole_lines = nowhere;  // the last move (0..passed) where it stands on whole lines
    // Where the first of its edits began, and whether a change was open there.
    file_position origin_old, origin_new;
    bool origin_in_change = false;
};

struct diff_point {
    file_position old_file, new_file;
    bool in_change = false;
    // In a change: both files were at the start of a line at `end_*` and
    // every byte since was kept, so the change ends there unless an edit
    // comes before the next line feed.
    bool may_end = false;
    file_position end_old, end_new;
    // An edit that waits; the positions above are where it stands now.
    bool waiting = false;
    waiting_edit edit;
};

// Where the edit that opened a change began, before it moved down.
struct edit_origin {
    file_position old_file, new_file;
    bool in_change = false;  // it began right after a change that may have ended
};

// What a pass does with the lines: `unchanged_line(begin, end, line)` gets
// an unchanged line by its old offsets and its index in the old file;
// `change_opened(at, origin)` the point of the first edit of a change (the
// change begins at the line starts there) and the point where that edit
// began before it moved down (the same point when it did not move);
// `change_closed` the point where the change ended, right before the
// first unchanged line after it.
template <class H>
concept lines_handler = requires(H h, const diff_point& at, const edit_origin& origin, std::uint64_t n) {
    h.unchanged_line(n, n, n);
    h.change_opened(at, origin);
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
        if (at_.waiting) {
            waiting_edit& w = at_.edit;
            std::size_t same = 0;
            while (same < bytes.size() && bytes[same] == w.pattern[w.phase]) {
                ++same;
                if (bytes[same - 1] == '\n') w.whole_lines = w.passed + same;
                if (++w.phase == w.pattern.size()) w.phase = 0;
            }
            w.passed += same;
            if (same == bytes.size()) return;
            place_waiting_edit(handler);
            bytes = bytes.subspan(same);
        }
        keep_bytes(bytes, handler);
    }

    // `removed` of the old file gives way to `inserted`.
    template <lines_handler Handler>
    void edit(byte_span removed, byte_span inserted, Handler& handler) {
        if (removed.empty() && inserted.empty()) return;
        const bool pure = removed.empty() || inserted.empty();
        byte_span pattern = removed.empty() ? inserted : removed;
        if (at_.waiting) {
            // The same edit right where the waiting one could stand last,
            // at a whole turn of its pattern: it joins it, and the two
            // wait on together from here.
            waiting_edit& w = at_.edit;
            if (pure && w.removes == !removed.empty() && w.pattern.data() == pattern.data() &&
                w.pattern.size() == pattern.size() && w.whole_lines == w.passed && w.phase == 0) {
                at_.waiting = false;
                keep_repeated(pattern, 0, w.passed, handler);
                at_.waiting = true;
                w.copies += 1;
                w.passed = 0;
                w.whole_lines = 0;
                return;
            }
            place_waiting_edit(handler);
        }
        if ((!at_.in_change || at_.may_end) && pure) {
            const bool whole_lines = at_.old_file.at_line_start() && pattern.back() == '\n';
            // Only a pattern with a line feed can stand on whole lines.
            // Right after a change, on whole lines, it joins the change, as
            // `diff -u` joins it; elsewhere a change that may have ended
            // ends where the edit moves past a line feed.
            if (std::memchr(pattern.data(), '\n', pattern.size()) != nullptr && (!at_.in_change || !whole_lines)) {
                at_.waiting = true;
                at_.edit = {.pattern = pattern,
                            .removes = !removed.empty(),
                            .origin_old = at_.old_file,
                            .origin_new = at_.new_file,
                            .origin_in_change = at_.in_change};
                if (whole_lines) at_.edit.whole_lines = 0;
                return;
            }
        }
        edit_bytes(removed, inserted, handler, {at_.old_file, at_.new_file, at_.in_change});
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
        if (at_.waiting) place_waiting_edit(handler);
        if (at_.in_change) {
            if (!at_.may_end) begin_end();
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
    void keep_bytes(byte_span bytes, Handler& handler) {
        while (!bytes.empty()) {
            if (at_.in_change && !at_.may_end && at_.old_file.at_line_start() && at_.new_file.at_line_start()) {
                begin_end();
            }
            // One line at a time, or what there is of it.
            const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
            const std::size_t size =
                feed ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - bytes.data()) + 1
                     : bytes.size();
            const std::uint64_t line_begin = at_.old_file.line_start;
            at_.old_file.pass(size, feed != nullptr);
            at_.new_file.pass(size, feed != nullptr);
            bytes = bytes.subspan(size);
            if (!feed) continue;
            if (at_.in_change && at_.may_end) end_change(handler);
            if (!at_.in_change) handler.unchanged_line(line_begin, at_.old_file.offset, at_.old_file.line - 1);
        }
    }

    template <lines_handler Handler>
    void edit_bytes(byte_span removed, byte_span inserted, Handler& handler, const edit_origin& origin) {
        if (removed.empty() && inserted.empty()) return;
        if (!at_.in_change) {
            at_.in_change = true;
            handler.change_opened(at_, origin);
        }
        at_.may_end = false;
        at_.old_file.advance(removed);
        at_.new_file.advance(inserted);
    }

    // The pattern repeated, bytes [from, to), kept.
    template <lines_handler Handler>
    void keep_repeated(byte_span pattern, std::uint64_t from, std::uint64_t to, Handler& handler) {
        while (from < to) {
            const std::size_t at = static_cast<std::size_t>(from % pattern.size());
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(pattern.size() - at, to - from));
            keep_bytes(pattern.subspan(at, piece), handler);
            from += piece;
        }
    }

    // The pattern repeated, bytes [from, to), removed or inserted.
    template <lines_handler Handler>
    void edit_repeated(byte_span pattern, bool removes, std::uint64_t from, std::uint64_t to, Handler& handler,
                       const edit_origin& origin) {
        while (from < to) {
            const std::size_t at = static_cast<std::size_t>(from % pattern.size());
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(pattern.size() - at, to - from));
            byte_span bytes = pattern.subspan(at, piece);
            edit_bytes(removes ? bytes : byte_span{}, removes ? byte_span{} : bytes, handler, origin);
            from += piece;
        }
    }

    // The waiting edit takes its place `move` bytes on: the bytes before
    // it are kept, then its copies of the pattern, turned by `move`, are
    // removed or inserted, then the rest of the bytes it passed are kept.
    // (Nothing changes the waiting edit meanwhile: no edit waits while one
    // takes its place.)
    template <lines_handler Handler>
    void place_waiting_edit(Handler& handler) {
        const waiting_edit& w = at_.edit;
        at_.waiting = false;
        const edit_origin origin{w.origin_old, w.origin_new, w.origin_in_change};
        const std::uint64_t move = w.whole_lines == waiting_edit::nowhere ? 0 : w.whole_lines;
        const std::uint64_t block = w.copies * w.pattern.size();
        keep_repeated(w.pattern, 0, move, handler);
        edit_repeated(w.pattern, w.removes, move, move + block, handler, origin);
        if (w.removes) {
            keep_repeated(w.pattern, move + block, w.passed + block, handler);
        } else {
            keep_repeated(w.pattern, move, w.passed, handler);
        }
    }

    void begin_end() noexcept {
        at_.may_end = true;
        at_.end_old = at_.old_file;
        at_.end_new = at_.new_file;
    }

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
