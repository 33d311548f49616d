/*
 * Builds the progress line's text by trying ever shorter forms until one fits: the whole name, the
 * name cut in its middle, no name, the short form, nothing. The helpers produce ASCII only, so a
 * string's size is also its width in columns, and every test of fit relies on that.
 */
#include "console/progress_text.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "console/shown.hpp"

namespace tvx::console {
namespace {

void append_count(std::uint64_t count, std::string& out) {
    std::string digits = std::to_string(count);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: in 1204 that is before the
        // 2, giving 1,204. Testing i keeps 204 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
}

// "512 B", "1.5 KiB", "2.0 GiB": tenths of the largest unit that leaves a
// whole number of at least one, cut rather than rounded.
void append_size(std::uint64_t bytes, std::string& out) {
    static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        out += std::to_string(bytes) + " B";
        return;
    }
    std::size_t unit = 0;
    std::uint64_t size_of_unit = 1024;
    // Stopping at the last unit also keeps size_of_unit at 2^60 at most, so it cannot overflow.
    while (unit + 1 < std::size(units) && bytes / size_of_unit >= 1024) {
        size_of_unit *= 1024;
        ++unit;
    }
    // For 1536 bytes the remainder 512 gives 512 * 10 / 1024 = 5, hence "1.5 KiB". The remainder
    // is below 2^60, so ten times it still fits in 64 bits.
    out += std::to_string(bytes / size_of_unit) + "." + std::to_string(bytes % size_of_unit * 10 / size_of_unit) +
           " " + units[unit];
}

// The name as the line shows it: one column a byte.
void append_name(std::string_view name, std::string& out) {
    for (std::size_t at = 0; at < name.size();) {
        character c = character_at(name, at);
        if (c.escaped) {
            append_escaped(name.substr(at, c.length), out);
        } else if (c.length > 1) {
            // One mark stands for the whole sequence, however many bytes or columns it has.
            out += '?';
        } else {
            out += name[at];
        }
        at += c.length;
    }
}

// The size must be known: callers test input.size first.
int percent_read(const input_read& input) {
    std::uint64_t size = *input.size;
    // A file that grows while it is read is at most done.
    double share = size == 0 ? 1.0 : std::min(1.0, static_cast<double>(input.bytes) / static_cast<double>(size));
    // Cut, not rounded: 999 of 1000 bytes shows 99%.
    return static_cast<int>(share * 100);
}

void append_share(const input_read& input, std::string& out) {
    out += std::to_string(percent_read(input)) + "% of ";
    append_size(*input.size, out);
}

std::string files_counted(std::uint64_t done) {
    std::string counted = "  [";
    append_count(done, counted);
    counted += " files";
    return counted;
}

// Cuts `name` in its middle to `columns` (at least shortest_cut_name),
// both of its ends kept.
void cut_in_its_middle(std::string& name, std::size_t columns) {
    // For 10 columns, 7 characters are kept, 4 from the front and 3 from the end. The name must be
    // longer than `columns`, or the two ends would overlap.
    constexpr std::string_view cut = "...";
    std::size_t kept = columns - cut.size();
    std::size_t head = (kept + 1) / 2, tail = kept / 2;
    name = name.substr(0, head) + std::string(cut) + name.substr(name.size() - tail);
}

}  // namespace

void progress_text(std::uint64_t done, std::string_view file_name, const input_read& input,
                   std::size_t columns, std::string& text) {
    std::string counted = files_counted(done);
    std::string share;
    if (input.size) append_share(input, share);

    if (!file_name.empty()) {
        std::string name;
        append_name(file_name, name);
        std::string tail = (share.empty() ? "" : " " + share) + "]";
        // The 2 is for the "; " before the name. "  [1,204 files" takes 14 columns and " 37% of
        // 2.0 GiB]" 16, so around is 32, and in 42 columns a longer name is cut to 10.
        std::size_t around = counted.size() + 2 + tail.size();
        if (around + name.size() > columns && around + shortest_cut_name <= columns && name.size() > shortest_cut_name) {
            cut_in_its_middle(name, columns - around);
        }
        if (around + name.size() <= columns) {
            text = counted + "; " + name + tail;
            return;
        }
    }
    text = counted;
    if (!share.empty()) text += "; " + share;
    text += "]";
    if (text.size() <= columns) return;
    short_progress_text(done, input, text);
    // Even the short form may be too wide; the empty text tells the caller that nothing fits.
    if (text.size() > columns) text.clear();
}

void short_progress_text(std::uint64_t done, const input_read& input, std::string& text) {
    text = files_counted(done);
    if (input.size) text += "; " + std::to_string(percent_read(input)) + "%";
    text += "]";
}

}  // namespace tvx::console
