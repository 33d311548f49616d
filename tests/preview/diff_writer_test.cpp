// The preview of one file, in memory: random cases whose diff, whatever
// the size of the preview's buffers, applies to the old bytes to give
// exactly the engine's own bytes, with the layout of `diff -u`; binary
// files; the first-occurrence check; failed reads; and how the output is
// handed over.
#include "preview/diff_writer.hpp"

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "preview_support.hpp"
#include "unified_patch.hpp"

namespace tvx::preview {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using test::preview_of;

constexpr std::size_t buffer_sizes[] = {1, 2, 3, 5, 8, 64, diff_writer::default_buffer_size};

bool has_zero_byte(std::string_view bytes) {
    return bytes.substr(0, binary_probe_size).find('\0') != std::string_view::npos;
}

std::string random_bytes(std::mt19937& random, std::string_view alphabet, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += alphabet[random() % alphabet.size()];
    return out;
}

// Short lines of few letters, so that targets meet line feeds, lines
// repeat and edits have equal lines to move down through.
TEST(DiffWriter, RandomCasesApplyToTheEnginesBytes) {
    std::mt19937 random(20);
    for (int i = 0; i < 3000; ++i) {
        const std::string_view alphabet = i % 10 == 0 ? "ab\n\r\0"sv : i % 2 ? "ab\n"sv : "abc \n\n"sv;
        const std::string old_bytes = random_bytes(random, alphabet, random() % 120);
        const std::string target = random_bytes(random, alphabet, 1 + random() % 3);
        const std::string replacement = random_bytes(random, alphabet, random() % 4);
        const engine::replacement_rule rule{target, replacement, random() % 8 == 0};
        SCOPED_TRACE(::testing::PrintToString(old_bytes) + " " + ::testing::PrintToString(target) + " -> " +
                     (rule.delete_mode ? "(delete)" : ::testing::PrintToString(replacement)));
        const std::string new_bytes = test::engine_result(old_bytes, rule);
        const test::preview_run whole = preview_of(old_bytes, rule);
        if (new_bytes == old_bytes) {
            EXPECT_EQ(whole.result, (diff_result{diff_outcome::unchanged}));
            EXPECT_EQ(whole.diff, "");
        } else if (has_zero_byte(old_bytes) || has_zero_byte(new_bytes)) {
            EXPECT_EQ(whole.result, (diff_result{diff_outcome::binary}));
            EXPECT_EQ(whole.diff, "Binary files a/file.txt and b/file.txt differ\n");
        } else {
            EXPECT_EQ(whole.result, (diff_result{diff_outcome::changed}));
            const test::patch_result applied = test::apply_unified(old_bytes, whole.diff, "file.txt");
            EXPECT_EQ(applied.error, "") << whole.diff;
            EXPECT_EQ(applied.new_bytes, new_bytes) << whole.diff;
        }
        for (std::size_t size : buffer_sizes) {
            SCOPED_TRACE("buffers of " + std::to_string(size));
            const test::preview_run small = preview_of(old_bytes, rule, "file.txt", diff_style::plain, size);
            EXPECT_EQ(small.result, whole.result);
            EXPECT_EQ(small.diff, whole.diff);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// Long lines and long runs, against buffers far smaller than they are.
TEST(DiffWriter, LongStretchesAgainstSmallBuffers) {
    std::mt19937 random(21);
    for (int i = 0; i < 200; ++i) {
        std::string old_bytes;
        for (int piece = 0; piece < 12; ++piece) {
            const char fill = "ab\nX"[random() % 4];
            old_bytes += std::string(random() % 300, fill);
            old_bytes += random_bytes(random, "abX\n", random() % 6);
        }
        const std::string target = random_bytes(random, "abX\n", 1 + random() % 2);
        const std::string replacement = random_bytes(random, "abX\n", random() % 3);
        const engine::replacement_rule rule{target, replacement, false};
        SCOPED_TRACE(::testing::PrintToString(target) + " -> " + ::testing::PrintToString(replacement));
        const std::string new_bytes = test::engine_result(old_bytes, rule);
        const test::preview_run whole = preview_of(old_bytes, rule, "file.txt", diff_style::plain, 7);
        if (new_bytes == old_bytes) {
            EXPECT_EQ(whole.diff, "");
            continue;
        }
        const test::patch_result applied = test::apply_unified(old_bytes, whole.diff, "file.txt");
        EXPECT_EQ(applied.error, "");
        EXPECT_EQ(applied.new_bytes, new_bytes);
        EXPECT_EQ(preview_of(old_bytes, rule).diff, whole.diff);
        if (::testing::Test::HasFailure()) return;
    }
}

// The first occurrence is where the run's update check comes, before any
// byte of the file's diff, once per file, and only in a file that has one.
TEST(DiffWriter, FirstOccurrenceCheck) {
    struct check_case {
        std::string name, old_bytes, target, replacement;
        int check_error;
        diff_result result;
        int checks;
        bool writes;
    };
    const check_case cases[] = {
        {"changed", "a X\nX\n", "X", "Y", 0, {diff_outcome::changed}, 1, true},
        {"refused", "a X\nX\n", "X", "Y", EACCES, {diff_outcome::refused, EACCES}, 1, false},
        {"refused_late", "a\n" + std::string(20000, 'a') + "\nX\n", "X", "Y", EROFS, {diff_outcome::refused, EROFS},
         1, false},
        {"no_occurrence", "a\n", "X", "Y", EACCES, {diff_outcome::unchanged}, 0, false},
        {"same_replacement", "a X\n", "X", "X", 0, {diff_outcome::unchanged}, 1, false},
        {"same_replacement_refused", "a X\n", "X", "X", EPERM, {diff_outcome::refused, EPERM}, 1, false},
        {"binary", "\0X"s, "X", "Y", 0, {diff_outcome::binary}, 1, true},
        {"binary_refused", "\0X"s, "X", "Y", EACCES, {diff_outcome::refused, EACCES}, 1, false},
        {"zero_byte_made", "aX", "X", "\0"s, EACCES, {diff_outcome::refused, EACCES}, 1, false},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        test::memory_file file(c.old_bytes);
        test::string_output out(c.check_error);
        diff_writer writer({c.target, c.replacement, false}, diff_style::plain);
        EXPECT_EQ(writer.write(file.fd(), "f", out), c.result);
        EXPECT_EQ(out.checks, c.checks);
        EXPECT_EQ(!out.bytes().empty(), c.writes);
    }
}

TEST(DiffWriter, FailedReads) {
    diff_writer writer({"X", "Y", false}, diff_style::plain);
    test::string_output out;
    EXPECT_EQ(writer.write(-1, "f", out), (diff_result{diff_outcome::read_failed, EBADF}));
    int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(writer.write(dir, "f", out), (diff_result{diff_outcome::read_failed, EISDIR}));
    ::close(dir);
    EXPECT_EQ(out.bytes(), "");
}

// One writer serves file after file; its output comes a buffer at a time,
// and each file's diff is handed over whole before write() returns.
TEST(DiffWriter, OutputBufferAtATime) {
    const std::string old_bytes = std::string(5000, 'a') + "X\n";
    diff_writer writer({"X", "Y", false}, diff_style::plain, 1024);
    for (int file = 0; file < 3; ++file) {
        test::memory_file f(old_bytes);
        test::string_output out;
        EXPECT_EQ(writer.write(f.fd(), "f", out), (diff_result{diff_outcome::changed}));
        EXPECT_EQ(out.bytes(), "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-" + std::string(5000, 'a') + "X\n+" +
                                   std::string(5000, 'a') + "Y\n");
        EXPECT_EQ(out.writes, static_cast<int>((out.bytes().size() + 1023) / 1024));
    }
}

}  // namespace
}  // namespace tvx::preview
