// A strict reader of the preview's output for the tests: it applies a
// unified diff of one file to the old bytes and checks, besides every
// line of context and every removed line, the layout that `diff -u` gives
// a diff: the labels, the line numbers and counts of each hunk, three lines
// of context around the changes (fewer only at an end of the file), at most
// six unchanged lines inside a hunk, at least one line between hunks,
// removed lines before added ones, and "\ No newline at end of file" only
// after the last line of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::test {

struct patch_result {
    std::optional<std::string> new_bytes;  // empty when the diff does not hold
    std::string error;
};

namespace detail {

// The lines of `bytes`, each with its line feed but the last one maybe.
inline std::vector<std::string_view> lines_of(std::string_view bytes) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(0, end));
        bytes.remove_prefix(end);
    }
    return lines;
}

// "l,s" or "l" of a hunk header.
inline bool parse_range(std::string_view& text, std::uint64_t& first, std::uint64_t& count) {
    auto number = [&](std::uint64_t& value) {
        if (text.empty() || text[0] < '0' || text[0] > '9') return false;
        value = 0;
        while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text[0] - '0');
            text.remove_prefix(1);
        }
        return true;
    };
    std::uint64_t start = 0;
    if (!number(start)) return false;
    count = 1;
    if (!text.empty() && text[0] == ',' && (text.remove_prefix(1), !number(count))) return false;
    // An empty range names the line before it.
    first = count == 0 ? start : start - 1;
    return count == 0 || start > 0;
}

}  // namespace detail

inline patch_result apply_unified(std::string_view old_bytes, std::string_view diff, std::string_view name) {
    using detail::lines_of;
    const std::vector<std::string_view> old_lines = lines_of(old_bytes);
    const std::vector<std::string_view> diff_lines = lines_of(diff);
    auto fail = [](std::string why) { return patch_result{std::nullopt, std::move(why)}; };
    const std::string a_label = name.starts_with('/') ? std::string(name) : "a/" + std::string(name);
    const std::string b_label = name.starts_with('/') ? std::string(name) : "b/" + std::string(name);
    if (diff_lines.size() < 2 || diff_lines[0] != "--- " + a_label + "\n" || diff_lines[1] != "+++ " + b_label + "\n") {
        return fail("labels");
    }
    std::string out;
    std::size_t old_at = 0;    // the next old line
    std::size_t new_at = 0;    // lines written
    std::size_t line = 2;
    bool first_hunk = true;
    bool new_ended = false;  // a new line without its line feed was written
    if (line == diff_lines.size()) return fail("no hunk");
    while (line < diff_lines.size()) {
        std::string_view header = diff_lines[line++];
        if (!header.starts_with("@@ -") || !header.ends_with(" @@\n")) return fail("hunk header " + std::string(header));
        header.remove_prefix(4);
        std::uint64_t old_first, old_count, new_first, new_count;
        if (!detail::parse_range(header, old_first, old_count) || !header.starts_with(" +")) return fail("old range");
        header.remove_prefix(2);
        if (!detail::parse_range(header, new_first, new_count) || header != " @@\n") return fail("new range");
        if (old_first < old_at || (!first_hunk && old_first == old_at)) return fail("hunks overlap or touch");
        first_hunk = false;
        while (old_at < old_first) {
            if (old_at == old_lines.size()) return fail("hunk past the end");
            out += old_lines[old_at++];
            ++new_at;
        }
        if (new_first != new_at) return fail("new line number");
        // The body: its marks in order, to check the layout afterwards.
        std::string marks;
        std::uint64_t old_seen = 0, new_seen = 0;
        while (line < diff_lines.size() && !diff_lines[line].starts_with("@@ ")) {
            std::string_view body = diff_lines[line++];
            if (body.empty() || !body.ends_with('\n')) return fail("line without a line feed");
            const char mark = body[0];
            std::string content(body.substr(1));
            const bool cut = line < diff_lines.size() && diff_lines[line] == "\\ No newline at end of file\n";
            if (cut) {
                ++line;
                content.pop_back();
            }
            if (mark == ' ' || mark == '-') {
                if (old_at == old_lines.size() || old_lines[old_at] != content) return fail("old line differs");
                if (cut && old_at + 1 != old_lines.size()) return fail("no line feed before the end");
                ++old_at;
                ++old_seen;
            }
            if (mark == ' ' || mark == '+') {
                if (new_ended) return fail("no line feed before the new file's end");
                new_ended = cut;
                out += content;
                ++new_at;
                ++new_seen;
            }
            if (mark != ' ' && mark != '-' && mark != '+') return fail("line mark");
            marks += mark;
        }
        if (old_seen != old_count || new_seen != new_count) return fail("line counts");
        // Layout: context around the changes, removals before additions.
        const std::string& shape = marks;
        const std::size_t first_change = shape.find_first_not_of(' ');
        const std::size_t last_change = shape.find_last_not_of(' ');
        if (first_change == std::string::npos) return fail("hunk without a change");
        if (first_change != 3 && !(first_change < 3 && old_first == 0)) return fail("context before");
        const std::size_t after = shape.size() - 1 - last_change;
        if (after != 3 && !(after < 3 && old_at == old_lines.size())) return fail("context after");
        std::size_t run = 0;
        for (std::size_t i = first_change; i <= last_change; ++i) {
            run = shape[i] == ' ' ? run + 1 : 0;
            if (run > 6) return fail("more than six unchanged lines inside a hunk");
            if (shape[i] == '-' && i > 0 && shape[i - 1] == '+') return fail("a removal after an addition");
        }
    }
    if (new_ended && old_at < old_lines.size()) return fail("no line feed before the new file's end");
    while (old_at < old_lines.size()) out += old_lines[old_at++];
    return {out, {}};
}

}  // namespace tvx::test
