// The text of the progress line: the files done, the file in process and
// how much of it has been read, in the columns there are.
#include "console/progress_text.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tvx::console {
namespace {

constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;

struct line_case {
    std::string name;
    std::uint64_t done;
    std::string file;
    input_read input;
    std::size_t columns;
    std::string text;
};

const line_case line_cases[] = {
    {.name = "as_the_manual_shows_it", .done = 1204, .file = "big.txt",
     .input = {.bytes = 2 * gib * 37 / 100 + 1, .size = 2 * gib}, .columns = 79,
     .text = "  [1,204 files; big.txt 37% of 2.0 GiB]"},
    {.name = "size_not_known_yet", .done = 0, .file = "a.c", .input = {}, .columns = 79, .text = "  [0 files; a.c]"},
    {.name = "between_files", .done = 3, .file = "", .input = {}, .columns = 79, .text = "  [3 files]"},
    // Counts with a comma every three digits.
    {.name = "count_999", .done = 999, .file = "f", .input = {}, .columns = 79, .text = "  [999 files; f]"},
    {.name = "count_1000", .done = 1000, .file = "f", .input = {}, .columns = 79, .text = "  [1,000 files; f]"},
    {.name = "count_millions", .done = 12345678, .file = "f", .input = {}, .columns = 79,
     .text = "  [12,345,678 files; f]"},
    // Sizes in tenths of the largest unit, cut rather than rounded.
    {.name = "empty_file", .done = 0, .file = "f", .input = {.bytes = 0, .size = 0}, .columns = 79,
     .text = "  [0 files; f 100% of 0 B]"},
    {.name = "bytes", .done = 0, .file = "f", .input = {.bytes = 0, .size = 1023}, .columns = 79,
     .text = "  [0 files; f 0% of 1023 B]"},
    {.name = "one_kib", .done = 0, .file = "f", .input = {.bytes = 512, .size = kib}, .columns = 79,
     .text = "  [0 files; f 50% of 1.0 KiB]"},
    {.name = "kib_and_a_half", .done = 0, .file = "f", .input = {.bytes = 0, .size = kib + 512}, .columns = 79,
     .text = "  [0 files; f 0% of 1.5 KiB]"},
    {.name = "just_below_a_mib", .done = 0, .file = "f", .input = {.bytes = mib - 1, .size = mib - 1}, .columns = 79,
     .text = "  [0 files; f 100% of 1023.9 KiB]"},
    {.name = "just_below_all", .done = 0, .file = "f", .input = {.bytes = mib - 2, .size = mib - 1}, .columns = 79,
     .text = "  [0 files; f 99% of 1023.9 KiB]"},
    {.name = "over_four_gib", .done = 0, .file = "f", .input = {.bytes = gib, .size = 5 * gib + gib / 4},
     .columns = 79, .text = "  [0 files; f 19% of 5.2 GiB]"},
    {.name = "largest_size", .done = 0, .file = "f",
     .input = {.bytes = 0, .size = std::numeric_limits<std::uint64_t>::max()}, .columns = 79,
     .text = "  [0 files; f 0% of 15.9 EiB]"},
    // A file that grows while it is read is at most done.
    {.name = "grown_file", .done = 0, .file = "f", .input = {.bytes = 3 * kib, .size = kib}, .columns = 79,
     .text = "  [0 files; f 100% of 1.0 KiB]"},
    // One column a byte: what a terminal must not get as \xHH, as in the
    // messages, and every other character outside ASCII as '?'.
    {.name = "control_bytes", .done = 0, .file = "a\x1b[2J\x7f", .input = {}, .columns = 79,
     .text = "  [0 files; a\\x1B[2J\\x7F]"},
    {.name = "utf8_characters", .done = 0, .file = "\xC3\xA9t\xC3\xA9\xF0\x9F\x98\x80", .input = {}, .columns = 79,
     .text = "  [0 files; ?t??]"},
    {.name = "invalid_bytes", .done = 0, .file = "\xff\xC3x\x80", .input = {}, .columns = 79,
     .text = "  [0 files; \\xFF\\xC3x\\x80]"},
    {.name = "c1_and_bidirectional_controls", .done = 0, .file = "\xC2\x9B" "a\xE2\x80\xAE", .input = {},
     .columns = 79, .text = "  [0 files; \\xC2\\x9Ba\\xE2\\x80\\xAE]"},
    // Where the line would not fit: the name cut in its middle, down to 7
    // columns; then without the name, then without the size; nothing when
    // even that would not fit.
    {.name = "exactly_fits", .done = 1, .file = "big.txt", .input = {.bytes = 0, .size = 2 * gib}, .columns = 34,
     .text = "  [1 files; big.txt 0% of 2.0 GiB]"},
    {.name = "one_column_short", .done = 1, .file = "big.txt", .input = {.bytes = 0, .size = 2 * gib}, .columns = 33,
     .text = "  [1 files; 0% of 2.0 GiB]"},
    {.name = "name_cut_one_column", .done = 1, .file = "abcdefghijklmnopqrstuvwxyz.txt",
     .input = {.bytes = 0, .size = 2 * gib}, .columns = 56,
     .text = "  [1 files; abcdefghijklm...rstuvwxyz.txt 0% of 2.0 GiB]"},
    {.name = "name_cut_to_the_shortest", .done = 1, .file = "abcdefghijklmnopqrstuvwxyz.txt",
     .input = {.bytes = 0, .size = 2 * gib}, .columns = 34, .text = "  [1 files; ab...xt 0% of 2.0 GiB]"},
    {.name = "name_too_long_to_cut", .done = 1, .file = "abcdefghijklmnopqrstuvwxyz.txt",
     .input = {.bytes = 0, .size = 2 * gib}, .columns = 33, .text = "  [1 files; 0% of 2.0 GiB]"},
    {.name = "name_cut_before_the_size_is_known", .done = 0, .file = "abcdefghijklmnopqrstuvwxyz.txt", .input = {},
     .columns = 20, .text = "  [0 files; ab...xt]"},
    {.name = "long_name", .done = 7, .file = std::string(100, 'n'), .input = {.bytes = 1, .size = 2}, .columns = 79,
     .text = "  [7 files; " + std::string(26, 'n') + "..." + std::string(26, 'n') + " 50% of 2 B]"},
    {.name = "without_the_name_exactly_fits", .done = 1, .file = "big.txt", .input = {.bytes = 0, .size = 2 * gib},
     .columns = 26, .text = "  [1 files; 0% of 2.0 GiB]"},
    {.name = "without_the_size", .done = 1, .file = "big.txt", .input = {.bytes = 0, .size = 2 * gib}, .columns = 25,
     .text = "  [1 files; 0%]"},
    {.name = "without_the_size_exactly_fits", .done = 1, .file = "big.txt", .input = {.bytes = 0, .size = 2 * gib},
     .columns = 15, .text = "  [1 files; 0%]"},
    {.name = "nothing_fits", .done = 1, .file = "big.txt", .input = {.bytes = 0, .size = 2 * gib}, .columns = 14,
     .text = ""},
    {.name = "count_alone_fits", .done = 1, .file = "big.txt", .input = {}, .columns = 11, .text = "  [1 files]"},
    {.name = "no_room", .done = 0, .file = "f", .input = {}, .columns = 0, .text = ""},
};

TEST(ProgressLine, Texts) {
    for (const auto& c : line_cases) {
        SCOPED_TRACE(c.name);
        std::string text = "left over";
        progress_text(c.done, c.file, c.input, c.columns, text);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), c.columns);
    }
}

// The form that goes over the end of the text on the screen.
TEST(ProgressLine, ShortTexts) {
    const struct {
        std::uint64_t done;
        input_read input;
        std::string text;
    } cases[] = {
        {.done = 1204, .input = {.bytes = 2 * gib * 37 / 100 + 1, .size = 2 * gib}, .text = "  [1,204 files; 37%]"},
        {.done = 0, .input = {.bytes = 5, .size = 0}, .text = "  [0 files; 100%]"},
        {.done = 3, .input = {}, .text = "  [3 files]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = "left over";
        short_progress_text(c.done, c.input, text);
        EXPECT_EQ(text, c.text);
    }
}

}  // namespace
}  // namespace tvx::console
