/*
 * Turns labels, hunk ranges and pieces of lines into diff text, which append() gathers in the
 * caller's buffer. Full buffers go to the output in order, and the remainder stays until flush()
 * is called. A line can span several calls of line_bytes(): open_ records that its mark is out,
 * and coloured_ that a colour is still to be closed when the line ends. The line counters start
 * over at each hunk header, so one hunk's counts must be read before the next header is written.
 */
#include "preview/diff_printer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "console/shown.hpp"

namespace tvx::preview {
namespace {

// git's colours: bold labels, a cyan hunk header, red removals, green
// additions, each closed before its line feed.
constexpr std::string_view label_colour = "\033[1m";
constexpr std::string_view hunk_colour = "\033[36m";
constexpr std::string_view removed_colour = "\033[31m";
constexpr std::string_view added_colour = "\033[32m";
constexpr std::string_view reset_colour = "\033[m";

constexpr char hex_digits[] = "0123456789ABCDEF";

// A tab shows as itself; every other control byte would act on the
// terminal.
constexpr bool is_shown_escaped(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// "l,s" as `diff -u` writes a range: a single line is only its number, and
// an empty range is the line before it, with ",0".
std::string_view range_text(std::uint64_t first, std::uint64_t count, char (&text)[48]) {
    char* end = text;
    // With first at 4, a count of 3 gives "5,3", a count of 1 gives "5" and a count of 0 gives
    // "4,0".
    if (count == 0) {
        end = std::to_chars(end, std::end(text), first).ptr;
        *end++ = ',';
        *end++ = '0';
    } else {
        end = std::to_chars(end, std::end(text), first + 1).ptr;
        if (count != 1) {
            *end++ = ',';
            end = std::to_chars(end, std::end(text), count).ptr;
        }
    }
    // The view points into the caller's array; two numbers of 20 digits and a comma take 41 of its
    // 48 bytes.
    return {text, static_cast<std::size_t>(end - text)};
}

}  // namespace

void diff_printer::file_header(std::string_view name) {
    const bool terminal = style_ == diff_style::terminal;
    if (terminal) append(label_colour);
    append("--- ");
    append_label("a/", name);
    if (terminal) append(reset_colour);
    append("\n");
    if (terminal) append(label_colour);
    append("+++ ");
    append_label("b/", name);
    if (terminal) append(reset_colour);
    append("\n");
}

void diff_printer::binary_files(std::string_view name) {
    append("Binary files ");
    append_label("a/", name);
    append(" and ");
    append_label("b/", name);
    append(" differ\n");
}

void diff_printer::hunk_header(const hunk_range& range) {
    char old_text[48], new_text[48];
    if (style_ == diff_style::terminal) append(hunk_colour);
    append("@@ -");
    append(range_text(range.old_first, range.old_count, old_text));
    append(" +");
    append(range_text(range.new_first, range.new_count, new_text));
    append(" @@");
    if (style_ == diff_style::terminal) append(reset_colour);
    append("\n");
    std::fill(std::begin(lines_), std::end(lines_), 0);
}

void diff_printer::line_bytes(line_kind kind, byte_span bytes) {
    while (!bytes.empty()) {
        // The kind matters only where a line begins. Added bytes "ab\nc" give "+ab", a line feed
        // and "+c"; a later "d\n" goes on after the c without a new mark.
        if (!open_) begin_line(kind);
        const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
        const std::size_t content =
            feed ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - bytes.data()) : bytes.size();
        append_content(bytes.first(content));
        if (!feed) return;
        end_colour();
        append("\n");
        open_ = false;
        bytes = bytes.subspan(content + 1);
    }
}

void diff_printer::end_without_newline() {
    // After a line feed, or with no bytes at all, no line is open and nothing is added.
    if (!open_) return;
    end_colour();
    append("\n\\ No newline at end of file\n");
    open_ = false;
}

void diff_printer::flush() {
    if (used_ == 0) return;
    out_.write({buffer_.data(), used_});
    used_ = 0;
}

void diff_printer::append(std::string_view text) {
    while (!text.empty()) {
        // With 8 of 10 bytes used, a text of 5 goes in as 2, then a flush, then 3. The buffer must
        // hold at least one byte, or the loop would not advance.
        if (used_ == buffer_.size()) flush();
        const std::size_t size = std::min(text.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, text.data(), size);
        used_ += size;
        text.remove_prefix(size);
    }
}

void diff_printer::append_content(byte_span bytes) {
    auto as_text = [](byte_span run) {
        return std::string_view(reinterpret_cast<const char*>(run.data()), run.size());
    };
    if (style_ != diff_style::terminal) {
        append(as_text(bytes));
        return;
    }
    while (!bytes.empty()) {
        const auto escaped = std::find_if(bytes.begin(), bytes.end(), is_shown_escaped);
        const std::size_t run = static_cast<std::size_t>(escaped - bytes.begin());
        append(as_text(bytes.first(run)));
        if (run == bytes.size()) return;
        const unsigned char c = bytes[run];
        // Byte 0x1B becomes \x1B: its high half picks the 1, its low half the B. The array has no
        // terminating null, so its size is passed along.
        const char shown[4] = {'\\', 'x', hex_digits[c >> 4], hex_digits[c & 0x0F]};
        append({shown, sizeof shown});
        bytes = bytes.subspan(run + 1);
    }
}

void diff_printer::append_label(std::string_view side, std::string_view name) {
    if (!name.starts_with('/')) append(side);
    if (style_ != diff_style::terminal) {
        append(name);
        return;
    }
    escaped_.clear();
    console::append_escaped(name, escaped_);
    append(escaped_);
}

void diff_printer::begin_line(line_kind kind) {
    coloured_ = style_ == diff_style::terminal && kind != line_kind::context;
    if (coloured_) append(kind == line_kind::removed ? removed_colour : added_colour);
    const char mark = static_cast<char>(kind);
    append({&mark, 1});
    open_ = true;
    // A line counts from its mark on, even while still open. The kinds are characters, not 0 to 2,
    // so each is mapped to its counter.
    ++lines_[kind == line_kind::context ? context : kind == line_kind::removed ? removed : added];
}

void diff_printer::end_colour() {
    if (coloured_) append(reset_colour);
    coloured_ = false;
}

}  // namespace tvx::preview
