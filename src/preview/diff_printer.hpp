// How the diff is written: the labels, the hunk headers and the lines, as
// `diff -u` writes them; on a terminal with git's colours and every control
// byte of a file or a name shown as \xHH, so that no file can move the
// cursor or retitle the window. The bytes collect in a buffer that goes to
// the output when it is full and when the file's diff is done.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "preview/diff_output.hpp"
#include "preview/occurrence_edit.hpp"

namespace tvx::preview {

enum class line_kind : char { context = ' ', removed = '-', added = '+' };

// A hunk's lines in the two files: the index of its first line (from 0)
// and how many lines it has in each.
struct hunk_range {
    std::uint64_t old_first = 0, old_count = 0;
    std::uint64_t new_first = 0, new_count = 0;
};

class diff_printer {
public:
    diff_printer(diff_style style, std::span<char> buffer, diff_output& out) noexcept
        : style_(style), buffer_(buffer), out_(out) {}

    diff_printer(const diff_printer&) = delete;
    diff_printer& operator=(const diff_printer&) = delete;

    // "--- a/NAME" and "+++ b/NAME"; an absolute name stands alone.
    void file_header(std::string_view name);
    // "Binary files a/NAME and b/NAME differ".
    void binary_files(std::string_view name);
    // "@@ -l,s +l,s @@"; the line counts of the hunk start again from 0.
    void hunk_header(const hunk_range& range);

    // Bytes of lines of one kind: a line gets its mark before its first
    // byte, and its line feed ends it. A line may come in many pieces.
    void line_bytes(line_kind kind, byte_span bytes);
    // Ends the open line, the last line of its file, which has no line
    // feed: "\ No newline at end of file".
    void end_without_newline();
    bool line_open() const noexcept { return open_; }

    // The lines begun since the hunk header, as the old file and the new
    // one count them.
    std::uint64_t old_lines() const noexcept { return lines_[context] + lines_[removed]; }
    std::uint64_t new_lines() const noexcept { return lines_[context] + lines_[added]; }

    // Hands what is buffered to the output.
    void flush();

private:
    enum { context, removed, added };

    void append(std::string_view text);
    void append_content(byte_span bytes);
    void append_label(std::string_view side, std::string_view name);
    void begin_line(line_kind kind);
    void end_colour();

    diff_style style_;
    std::span<char> buffer_;
    std::size_t used_ = 0;
    diff_output& out_;
    bool open_ = false;
    bool coloured_ = false;  // the open line has a colour to close
    std::uint64_t lines_[3] = {};
    std::string escaped_;  // a name as a terminal shows it
};

}  // namespace tvx::preview
