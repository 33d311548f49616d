// The stream engine: both the byte-at-a-time pass and the fast pass give the
// matching rule's bytes, counts, events and failures, whatever the size of
// the input's refills: every occurrence, the leftmost first, without
// overlap. The fast pass runs over a sink that cannot tell its
// room, where it only copies runs before a first byte in bulk, and over
// sinks that can, where it decides stretches and occurrences in bulk up to
// the edge of the room, which the steps put anywhere.
#include "engine/fast_pass.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "generated/build_config.hpp"
#include "support/memory_streams.hpp"

namespace tvx::engine {
namespace {

using namespace std::string_literals;
using test::memory_sink;
using test::memory_source;
using test::recording_events;
using test::room_telling_sink;

constexpr std::size_t whole = memory_source::whole;
constexpr std::size_t never = memory_sink::never;

enum class engine_kind { bytewise, fast };

// A pass: the engine, and the sink it writes to, which tells its room cut
// at multiples of `room_step`, or at the refused byte only (no_step), or
// cannot tell it at all (no_room).
struct pass_kind {
    engine_kind engine;
    std::size_t room_step;
};
constexpr std::size_t no_room = never;
constexpr std::size_t no_step = room_telling_sink::no_step;

// The first is the reference that the others must equal.
constexpr pass_kind all_passes[] = {
    {engine_kind::bytewise, no_room}, {engine_kind::fast, no_room}, {engine_kind::fast, no_step},
    {engine_kind::fast, 1},           {engine_kind::fast, 2},       {engine_kind::fast, 3},
    {engine_kind::fast, 16},          {engine_kind::fast, 64},
};
constexpr std::size_t pass_count = std::size(all_passes);
constexpr std::size_t chunk_sizes[] = {1, 2, 3, 7, whole};

std::string name_of(const pass_kind& kind) {
    std::string name = kind.engine == engine_kind::bytewise ? "bytewise" : "fast";
    if (kind.room_step == no_room) return name;
    if (kind.room_step == no_step) return name + " room";
    return name + " room step " + std::to_string(kind.room_step);
}

const char* name_of(failure f) {
    switch (f) {
    case failure::none: return "none";
    case failure::plain_write: return "plain_write";
    case failure::write_after_hold: return "write_after_hold";
    case failure::held_at_end: return "held_at_end";
    case failure::put_a_string: return "put_a_string";
    case failure::read: return "read";
    }
    return "?";
}

// Bytes in C notation, so that a failure shows NUL, 0xFF and the like.
std::string shown(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out + "\"";
}

std::string trace(const pass_kind& kind, std::size_t chunk) {
    return name_of(kind) + " chunk " + (chunk == whole ? "whole" : std::to_string(chunk));
}

// How one pass is set up beyond its input and rule.
struct pass_setup {
    std::size_t chunk = whole;
    std::size_t sink_fails_at = never;
    int sink_error = 0;
    int start_changes_error = 0;
    std::size_t read_fails_after = never;
    int read_error = 0;
};

// What one pass gave.
struct outcome {
    std::string bytes;
    std::uint64_t match_count = 0;
    failure stopped = failure::none;
    int error = 0;
    std::string events;
    std::size_t start_changes_at = never;

    bool operator==(const outcome&) const = default;
};

template <class Sink>
outcome run_pass_over(Sink& out, engine_kind engine, std::string_view input, const replacement_rule& rule,
                      const pass_setup& setup) {
    memory_source in{std::string(input), setup.chunk};
    if (setup.read_error != 0) in.fail_read_after(setup.read_fails_after, setup.read_error);
    if (setup.sink_error != 0) out.fail_at_byte(setup.sink_fails_at, setup.sink_error);
    if (setup.start_changes_error != 0) out.fail_start_changes(setup.start_changes_error);
    recording_events events{out};

    pass_result r = engine == engine_kind::bytewise ? replace_stream_bytewise(in, out, rule, events)
                                                    : replace_stream(in, out, rule, events);

    EXPECT_EQ(in.misuses(), 0u) << "the pass broke the input stream's protocol";
    EXPECT_EQ(in.ungets(), 0u) << "the pass read a byte twice";
    EXPECT_EQ(out.calls_after_failure(), 0u) << "the pass went on writing after a refused write";
    if constexpr (requires { out.commit_misuses(); }) {
        EXPECT_EQ(out.commit_misuses(), 0u) << "a commit beyond the free space or the room";
    }
    if (r.stopped == failure::none) {
        EXPECT_EQ(in.position(), input.size()) << "input left unread";
    } else {
        EXPECT_NE(r.error, 0);
    }
    return {out.bytes(), r.match_count, r.stopped, r.error, events.text(), out.start_changes_at()};
}

outcome run_pass(const pass_kind& kind, std::string_view input, const replacement_rule& rule,
                 const pass_setup& setup = {}) {
    if (kind.room_step == no_room) {
        memory_sink out;
        return run_pass_over(out, kind.engine, input, rule, setup);
    }
    room_telling_sink out{kind.room_step};
    return run_pass_over(out, kind.engine, input, rule, setup);
}

// ---------------------------------------------------------------------------
// Cases with their results spelled out.

struct replace_case {
    std::string name;
    std::string input, target, replacement;
    bool delete_mode = false;
    std::string expected;
    std::uint64_t matches;
};

const replace_case worked_examples[] = {
    {"one_byte_target", "banana", "a", "o", false, "bonono", 3},
    {"overlap_not_counted", "banana", "ana", "X", false, "bXna", 1},
    {"held_byte_written_at_end", "aaa", "aa", "X", false, "Xa", 1},
    {"adjacent_occurrences", "aaaa", "aa", "X", false, "XX", 2},
    {"mismatching_byte_begins_occurrence", "aab", "ab", "X", false, "aX", 1},
    {"occurrence_at_mismatching_byte", "aaaab", "aab", "X", false, "aaX", 1},
    {"occurrence_at_second_held_byte", "aaab", "aab", "X", false, "aX", 1},
    {"both_found", "aaabaab", "aab", "X", false, "aXX", 2},
    {"occurrence_at_third_held_byte", "ababac", "abac", "X", false, "abX", 1},
    {"held_ab_written_at_end", "ababab", "abab", "X", false, "Xab", 1},
    {"mismatch_then_held_at_end", "aa", "ab", "X", false, "aa", 0},
    {"output_not_rescanned", "aaa", "a", "aa", false, "aaaaaa", 3},
    {"delete_mode", "xaby", "ab", "\x04", true, "xy", 1},
    {"occurrence_ends_file", "ab", "ab", "XYZ", false, "XYZ", 1},
    {"empty_file", "", "ab", "X", false, "", 0},
};

const replace_case more_cases[] = {
    // Delete mode writes nothing for an occurrence, whatever the replacement.
    {"delete_adjacent", "aaaa", "aa", "\x04", true, "", 2},
    {"delete_whole_file", "ab", "ab", "\x04", true, "", 1},
    {"delete_ignores_replacement", "xabyab", "ab", "ZZ", true, "xy", 2},
    {"delete_after_a_failed_partial_match", "aab", "ab", "\x04", true, "a", 1},
    {"empty_replacement_removes", "xabyab", "ab", "", false, "xy", 2},
    {"replacement_holds_target", "abab", "ab", "abab", false, "abababab", 2},
    {"ends_inside_possible_occurrence", "xyzab", "abc", "X", false, "xyzab", 0},
    {"ends_with_occurrence", "xyzabc", "abc", "", false, "xyz", 1},
    {"two_files_first", "xa", "ab", "X", false, "xa", 0},
    {"two_files_second", "by", "ab", "X", false, "by", 0},
    // Every byte value is data.
    {"special_bytes_copied", "a\0\n\r\x1a\xff\r\nb"s, "q", "Q", false, "a\0\n\r\x1a\xff\r\nb"s, 0},
    {"nul_target", "a\0\n\r\x1a\xff\r\nb"s, "\0"s, "<NUL>", false, "a<NUL>\n\r\x1a\xff\r\nb"s, 1},
    {"ff_target_nul_replacement", "a\0\n\r\x1a\xff\r\nb"s, "\xff"s, "\0\0"s, false,
     "a\0\n\r\x1a\0\0\r\nb"s, 1},
    {"crlf_target", "a\0\n\r\x1a\xff\r\nb"s, "\r\n", "\n", false, "a\0\n\r\x1a\xff\nb"s, 1},
    {"crlf_lines", "line1\r\nline2\r\n", "\r\n", "\n", false, "line1\nline2\n", 2},
    {"lone_cr_stays", "a\rb\r\n", "\r\n", "|", false, "a\rb|", 1},
    {"ctrl_z_does_not_end_input", "\x1a\x1a" "b\x1a", "b", "c", false, "\x1a\x1a" "c\x1a", 1},
    {"ff_does_not_end_input", "\xff\xff" "b\xff", "b", "c", false, "\xff\xff" "c\xff", 1},
    {"ff_partial_match_fails", "\xff\xff\xfe", "\xff\xfe", "X", false, "\xffX", 1},
    {"ff_replacement", "abc", "b", "\xff\xff", false, "a\xff\xff" "c", 1},
    {"nul_pairs", "\0\0\0\0\0"s, "\0\0"s, "-", false, "--\0"s, 2},
    {"nul_inside_target", "x\0y\0\0y"s, "\0y"s, "!", false, "x!\0!"s, 2},
    {"high_bytes_target", "\x80\xfe\x80\xfe\x7f"s, "\xfe\x80"s, "", false, "\x80\xfe\x7f"s, 1},
    // A failed partial match falls back along the target's borders: to the
    // longest one that the next byte goes on with, through several of them.
    {"version_in_a_longer_one", "1.1.1.2", "1.1.2", "1.1.3", false, "1.1.1.3", 1},
    {"falls_back_twice", "aabaaabaab", "aabaab", "X", false, "aabaX", 1},
    {"falls_back_to_nothing_then_begins", "abacabab", "abab", "X", false, "abacX", 1},
    {"border_after_an_occurrence", "abababab", "abab", "X", false, "XX", 2},
    {"runs_of_one_byte", "aaaaabaaabaab", "aab", "X", false, "aaaXaXX", 3},
    // Long partial matches.
    {"long_target_found", "x" + std::string(299, 'a') + "by", std::string(299, 'a') + "b", "Z", false,
     "xZy", 1},
    {"long_target_found_one_byte_on", std::string(300, 'a') + "b", std::string(299, 'a') + "b", "Z", false,
     "aZ", 1},
    {"long_target_found_far_on", std::string(1000, 'a') + "b", std::string(299, 'a') + "b", "Z", false,
     std::string(701, 'a') + "Z", 1},
    {"long_target_held_at_end", "x" + std::string(299, 'a'), std::string(299, 'a') + "b", "Z", false,
     "x" + std::string(299, 'a'), 0},
};

void expect_cases(const replace_case* begin, const replace_case* end) {
    for (const auto* c = begin; c != end; ++c) {
        replacement_rule rule{c->target, c->replacement, c->delete_mode};
        for (const pass_kind& kind : all_passes) {
            for (std::size_t chunk : chunk_sizes) {
                SCOPED_TRACE(c->name + " / " + trace(kind, chunk));
                outcome got = run_pass(kind, c->input, rule, {.chunk = chunk});
                EXPECT_EQ(shown(got.bytes), shown(c->expected));
                EXPECT_EQ(got.match_count, c->matches);
                EXPECT_EQ(name_of(got.stopped), name_of(failure::none));
                EXPECT_EQ(got.error, 0);
            }
        }
    }
}

TEST(ReplaceStream, WorkedExamples) { expect_cases(std::begin(worked_examples), std::end(worked_examples)); }

TEST(ReplaceStream, MoreCases) { expect_cases(std::begin(more_cases), std::end(more_cases)); }

TEST(ReplaceStream, CountAboveSixteenBits) {
    std::string pairs;
    for (int i = 0; i < 66'000; ++i) pairs += "ab";
    const replace_case cases[] = {
        {"seventy_thousand_deleted", std::string(70'000, 'a'), "a", "", false, "", 70'000},
        {"pairs_replaced", pairs, "ab", "c", false, std::string(66'000, 'c'), 66'000},
        {"pairs_deleted", pairs, "ab", "\x04", true, "", 66'000},
    };
    for (const auto& c : cases) {
        replacement_rule rule{c.target, c.replacement, c.delete_mode};
        for (const pass_kind& kind : all_passes) {
            for (std::size_t chunk : {std::size_t{7}, std::size_t{build::buffer_size}, whole}) {
                SCOPED_TRACE(c.name + " / " + trace(kind, chunk));
                outcome got = run_pass(kind, c.input, rule, {.chunk = chunk});
                EXPECT_TRUE(got.bytes == c.expected);
                EXPECT_EQ(got.match_count, c.matches);
                EXPECT_EQ(got.stopped, failure::none);
            }
        }
    }
}

// Each piece sits at every offset from the edges of the input's refills:
// partial matches, their fallbacks and occurrences straddle them.
TEST(ReplaceStream, OccurrencesStraddleRefillEdges) {
    struct piece_case {
        std::string piece, target, expected;
        std::uint64_t matches;
    };
    const piece_case pieces[] = {
        {"aab", "ab", "aZ", 1},
        {"ababc", "abc", "abZ", 1},
        {"aaab", "aab", "aZ", 1},
        {"aaaab", "aab", "aaZ", 1},
        {"aaaaaaaaab", "aab", "aaaaaaaZ", 1},
        {"ababac", "abac", "abZ", 1},
        {"1.1.1.2", "1.1.2", "1.Z", 1},
        {"abab", "abab", "Z", 1},
        {"abcab", "abcabd", "abcab", 0},
    };
    for (const auto& p : pieces) {
        replacement_rule rule{p.target, "Z"};
        for (std::size_t before = 0; before <= 10; ++before) {
            for (std::size_t after : {0, 1, 3}) {
                std::string input = std::string(before, 'x') + p.piece + std::string(after, 'y');
                std::string expected = std::string(before, 'x') + p.expected + std::string(after, 'y');
                for (const pass_kind& kind : all_passes) {
                    for (std::size_t chunk = 1; chunk <= 9; ++chunk) {
                        SCOPED_TRACE(shown(input) + " / " + shown(p.target) + " / " + trace(kind, chunk));
                        outcome got = run_pass(kind, input, rule, {.chunk = chunk});
                        EXPECT_EQ(got.bytes, expected);
                        EXPECT_EQ(got.match_count, p.matches);
                    }
                }
            }
        }
    }
}

// The events: each occurrence is told before its replacement is written,
// the announcement once, right after the first replacement, and the sink
// hears of the change before the first replacement byte.
TEST(ReplaceStream, EventsOrder) {
    struct events_case {
        std::string name, input, target, replacement;
        bool delete_mode;
        std::string events;  // F@n: occurrence at output size n; A@n: announcement
        std::size_t start_changes_at;
    };
    const events_case cases[] = {
        {"whole_file", "ab", "ab", "XYZ", false, "F@0 A@3", 0},
        {"two_occurrences", "xabyab", "ab", "Z", false, "F@1 A@2 F@3", 1},
        {"delete_mode", "xaby", "ab", "\x04", true, "F@1 A@1", 1},
        {"empty_replacement", "xabyab", "ab", "", false, "F@1 A@1 F@2", 1},
        {"after_a_failed_partial_match", "aab", "ab", "X", false, "F@1 A@2", 1},
        {"four_one_byte", "banana", "a", "o", false, "F@1 A@2 F@3 F@5", 1},
        {"longer_replacement", "aaa", "a", "aa", false, "F@0 A@2 F@2 F@4", 0},
        {"after_a_fallback", "aaabaab", "aab", "X", false, "F@1 A@2 F@2", 1},
        {"no_occurrence", "abc", "x", "y", false, "", never},
        {"empty_file", "", "ab", "X", false, "", never},
    };
    for (const auto& c : cases) {
        replacement_rule rule{c.target, c.replacement, c.delete_mode};
        for (const pass_kind& kind : all_passes) {
            for (std::size_t chunk : chunk_sizes) {
                SCOPED_TRACE(c.name + " / " + trace(kind, chunk));
                outcome got = run_pass(kind, c.input, rule, {.chunk = chunk});
                EXPECT_EQ(got.events, c.events);
                EXPECT_EQ(got.start_changes_at, c.start_changes_at);
                // Until the change starts, the output is the input itself.
                std::size_t same = std::min(got.start_changes_at, got.bytes.size());
                EXPECT_EQ(got.bytes.substr(0, same), c.input.substr(0, same));
            }
        }
    }
}

// Failures with their results spelled out: which write fails decides the
// kind of failure reported, and nothing is written after it.
TEST(ReplaceStream, FailuresByKind) {
    struct failure_case {
        std::string name, input, target, replacement;
        pass_setup setup;
        std::string expected;  // bytes accepted before the failure
        std::uint64_t matches;
        failure stopped;
        int error;
    };
    const failure_case cases[] = {
        {"plain_byte", "xyab", "ab", "Z", {.sink_fails_at = 1, .sink_error = ENOSPC}, "x", 0,
         failure::plain_write, ENOSPC},
        {"first_byte", "xyab", "ab", "Z", {.sink_fails_at = 0, .sink_error = EIO}, "", 0,
         failure::plain_write, EIO},
        {"replacement_byte", "xabab", "ab", "ZW", {.sink_fails_at = 4, .sink_error = ENOSPC}, "xZWZ", 1,
         failure::put_a_string, ENOSPC},
        {"first_replacement_byte", "ab", "ab", "ZW", {.sink_fails_at = 0, .sink_error = ENOSPC}, "", 0,
         failure::put_a_string, ENOSPC},
        {"held_bytes_at_mismatch", "abx", "abc", "Z", {.sink_fails_at = 1, .sink_error = EFBIG}, "a", 0,
         failure::put_a_string, EFBIG},
        {"byte_after_held", "abx", "abc", "Z", {.sink_fails_at = 2, .sink_error = ENOSPC}, "ab", 0,
         failure::write_after_hold, ENOSPC},
        {"held_at_end", "xab", "abc", "Z", {.sink_fails_at = 2, .sink_error = ENOSPC}, "xa", 0,
         failure::held_at_end, ENOSPC},
        {"plain_after_occurrence", "abx", "ab", "Z", {.sink_fails_at = 1, .sink_error = ENOSPC}, "Z", 1,
         failure::plain_write, ENOSPC},
        // A partial match that falls back to a border: the bytes before it
        // leave as held bytes; once no border goes on, the byte itself is
        // the byte after the held bytes.
        {"held_byte_left_at_a_fallback", "aaab", "aab", "Z", {.sink_fails_at = 0, .sink_error = ENOSPC}, "", 0,
         failure::put_a_string, ENOSPC},
        {"held_bytes_left_at_a_fallback", "ababx", "abac", "Z", {.sink_fails_at = 1, .sink_error = EIO}, "a", 0,
         failure::put_a_string, EIO},
        {"border_left_at_the_next_mismatch", "ababx", "abac", "Z", {.sink_fails_at = 3, .sink_error = ENOSPC},
         "aba", 0, failure::put_a_string, ENOSPC},
        {"byte_after_held_after_a_fallback", "ababx", "abac", "Z", {.sink_fails_at = 4, .sink_error = ENOSPC},
         "abab", 0, failure::write_after_hold, ENOSPC},
        {"byte_after_held_falling_through_borders", "abax", "abac", "Z",
         {.sink_fails_at = 3, .sink_error = EFBIG}, "aba", 0, failure::write_after_hold, EFBIG},
        {"held_at_end_after_a_fallback", "aaa", "aab", "Z", {.sink_fails_at = 1, .sink_error = ENOSPC}, "a", 0,
         failure::held_at_end, ENOSPC},
        {"occurrence_after_a_fallback", "aaabx", "aab", "ZW", {.sink_fails_at = 2, .sink_error = ENOSPC}, "aZ",
         0, failure::put_a_string, ENOSPC},
        {"start_changes", "xyab", "ab", "Z", {.start_changes_error = ENOSPC}, "xy", 0,
         failure::plain_write, ENOSPC},
        {"read_before_end", "xyabab", "ab", "Z", {.read_fails_after = 4, .read_error = EIO}, "xyZ", 1,
         failure::read, EIO},
        {"read_with_bytes_held", "xyab", "ab", "Z", {.read_fails_after = 3, .read_error = EIO}, "xy", 0,
         failure::read, EIO},
        {"read_at_end_of_file", "xyab", "ab", "Z", {.read_fails_after = 4, .read_error = EIO}, "xyZ", 1,
         failure::read, EIO},
        {"read_at_once", "xyab", "ab", "Z", {.read_fails_after = 0, .read_error = EIO}, "", 0,
         failure::read, EIO},
        {"read_past_end_never_fails", "xyab", "ab", "Z", {.read_fails_after = 5, .read_error = EIO}, "xyZ",
         1, failure::none, 0},
    };
    for (const auto& c : cases) {
        replacement_rule rule{c.target, c.replacement};
        for (const pass_kind& kind : all_passes) {
            for (std::size_t chunk : chunk_sizes) {
                SCOPED_TRACE(c.name + " / " + trace(kind, chunk));
                pass_setup setup = c.setup;
                setup.chunk = chunk;
                outcome got = run_pass(kind, c.input, rule, setup);
                EXPECT_EQ(got.bytes, c.expected);
                EXPECT_EQ(got.match_count, c.matches);
                EXPECT_EQ(name_of(got.stopped), name_of(c.stopped));
                EXPECT_EQ(got.error, c.error);
            }
        }
    }
}

// The in-place branch (a target that suits it, over a sink that hands
// out its free space) goes a block of 64 places at a time and copies in
// whole vectors that overshoot: stretches of a block and one more byte,
// occurrences across the edge of a block, places that sifting keeps and
// the full comparison drops, rooms and refills that end anywhere, and
// failures at many bytes, each against the bytewise pass.
std::string with_pieces(std::size_t size, std::string_view piece, std::initializer_list<std::size_t> places,
                        char filler = 'x') {
    std::string s(size, filler);
    for (std::size_t at : places) s.replace(at, piece.size(), piece);
    return s;
}

std::string repeated(std::string_view piece, std::size_t size) {
    std::string s;
    while (s.size() < size) s += piece;
    s.resize(size);
    return s;
}

struct in_place_case {
    std::string name, input, target, replacement;
    bool delete_mode = false;
    bool goes_in_place = true;
};

std::vector<in_place_case> in_place_cases() {
    const std::string long_target = "Z" + repeated("abcdefghij", 299);
    std::string near_long = long_target;
    near_long[150] = 'q';
    std::string text;
    for (int i = 0; i < 600; ++i) text += i % 10 == 3 ? "data " : i % 7 == 0 ? "date " : "word ";
    return {
        // Stretches of 64 and 65 bytes (and one less) before occurrences.
        {"stretches_63_64_65", with_pieces(700, "data", {63, 131, 200, 268, 400}), "data", "info"},
        // Occurrences that begin in one block and end in the next.
        {"across_blocks", with_pieces(700, "data", {61, 62 + 64, 63 + 192, 60 + 320}), "data", "info"},
        {"adjacent", repeated("data", 600) + "xyz", "data", "in"},
        {"one_byte_target", repeated("xdxxdd", 700), "d", "D"},
        {"two_byte_target", repeated("abxbaab", 700), "ab", "-"},
        {"three_byte_target", repeated("abcabxab", 700), "abc", "ABC!"},
        // Places with the first three bytes and the last of "needle" that
        // differ inside.
        {"candidates_dropped", repeated("neeXle needXe needle neeele ", 900), "needle", "thread"},
        {"no_occurrence", repeated("neeXle x", 900), "needle", "thread"},
        {"long_target", "yy" + long_target + near_long + std::string(70, 'y') + long_target + near_long +
                            std::string(200, 'y'),
         long_target, "L"},
        // A partial match longer than the margin that the branch keeps:
        // where it stops for the room, the rule may hold bytes.
        {"long_partial_match_at_the_room_end", std::string(300, 'y') + long_target.substr(0, 260) + std::string(400, 'y'),
         long_target, "L"},
        {"long_partial_match_held_at_the_end", std::string(600, 'y') + long_target.substr(0, 290), long_target,
         "L"},
        // A target that overlaps itself: only the first of overlapping
        // places is an occurrence.
        {"overlapping_places", repeated("ab", 700), "aba", "X"},
        {"overlapping_places_longer", repeated("abcd", 900), "abcda", "X"},
        // A target of up to four bytes goes this way whatever it is; a
        // longer one whose first byte comes again before its last never
        // does.
        {"short_target_first_byte_again", repeated("aaab", 900), "aab", "X"},
        {"short_target_over_runs", repeated(std::string(300, 'a') + "b", 3000), "aab", "X"},
        {"short_target_falling_back", repeated("abababac", 900), "abac", "X"},
        {"first_byte_comes_again", repeated("aaaaab", 900), "aaaab", "X", false, false},
        {"replacement_of_17", text, "data", "0123456789abcdefg"},
        {"replacement_of_40", text, "data", std::string(40, 'R')},
        {"replacement_of_16", text, "data", "0123456789abcdef"},
        {"empty_replacement", text, "data", ""},
        {"delete_mode", text, "data", "\x04", true},
        // Partial matches at the end of every refill and room.
        {"partial_matches", repeated("dat da d datx", 900), "data", "info"},
        {"nul_and_ff", repeated("\0\xff\0\xfe\xff"s, 800), "\xff\0"s, "\0\0\0"s},
    };
}

TEST(ReplaceStream, InPlaceBlockEdges) {
    static constexpr std::size_t room_steps[] = {no_step, 144, 150, 200, 256, 1000};
    static constexpr std::size_t chunks[] = {whole, 64, 200, 1000};
    for (const in_place_case& c : in_place_cases()) {
        replacement_rule rule{c.target, c.replacement, c.delete_mode};
        {
            SCOPED_TRACE(c.name);
            room_telling_sink out;
            (void)run_pass_over(out, engine_kind::fast, c.input, rule, {});
            EXPECT_EQ(out.commit_calls() > 0, c.goes_in_place);
        }
        const outcome plain = run_pass({engine_kind::bytewise, no_room}, c.input, rule);
        std::vector<pass_setup> setups = {{}, {.start_changes_error = ENOSPC}};
        for (std::size_t n = 0; n < plain.bytes.size(); n += 1 + n / 9) {
            setups.push_back({.sink_fails_at = n, .sink_error = n % 2 == 0 ? ENOSPC : EIO});
        }
        for (std::size_t n = 0; n <= c.input.size(); n += 61) {
            setups.push_back({.read_fails_after = n, .read_error = EIO});
        }
        for (std::size_t chunk : chunks) {
            for (pass_setup setup : setups) {
                setup.chunk = chunk;
                const outcome reference = run_pass({engine_kind::bytewise, no_room}, c.input, rule, setup);
                for (std::size_t step : room_steps) {
                    SCOPED_TRACE(c.name + " / " + trace({engine_kind::fast, step}, chunk) + " / sink fails at " +
                                 std::to_string(setup.sink_fails_at) + " / read fails after " +
                                 std::to_string(setup.read_fails_after));
                    outcome got = run_pass({engine_kind::fast, step}, c.input, rule, setup);
                    EXPECT_TRUE(got == reference) << "the pass differs from the bytewise one";
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Randomized: both engines against each other and against the matching
// rule written out here once more, byte by byte, with the part each output
// byte plays.

enum class byte_role { plain, after_hold, put_a_string, held_at_end };

failure failure_for(byte_role role) {
    switch (role) {
    case byte_role::plain: return failure::plain_write;
    case byte_role::after_hold: return failure::write_after_hold;
    case byte_role::put_a_string: return failure::put_a_string;
    case byte_role::held_at_end: return failure::held_at_end;
    }
    return failure::none;
}

struct model_result {
    std::string bytes;
    std::vector<byte_role> roles;               // one per output byte
    std::vector<std::uint64_t> matches_before;  // count reported if that byte fails
    std::uint64_t match_count = 0;
    std::size_t first_change_at = never;
    bool read_failed = false;
};

// The rule: hold the longest end of what was read since the last
// occurrence that is a start of the target (found here by trying each end
// in turn); at an occurrence write the replacement; the bytes that leave
// the hold are written in the order they were read, as held bytes, and the
// byte that ends a partial match without beginning one after them. Only
// the first `readable` bytes can be read; reading further fails when
// `readable` is within the input.
model_result model_pass(std::string_view input, const replacement_rule& rule,
                        std::size_t readable = never) {
    model_result m;
    auto emit = [&m](std::string_view bytes, byte_role role) {
        for (char c : bytes) {
            m.bytes += c;
            m.roles.push_back(role);
            m.matches_before.push_back(m.match_count);
        }
    };
    std::string_view target = rule.target;
    std::size_t end = std::min(readable, input.size());
    std::size_t hold = 0;  // input[i - hold, i) is held
    for (std::size_t i = 0; i < end; ++i) {
        std::size_t now = std::min(hold + 1, target.size());
        while (now > 0 && input.substr(i + 1 - now, now) != target.substr(0, now)) --now;
        if (now == target.size()) {
            hold = 0;
            if (m.match_count == 0) m.first_change_at = m.bytes.size();
            if (!rule.delete_mode) emit(rule.replacement, byte_role::put_a_string);
            ++m.match_count;
            continue;
        }
        if (now == hold + 1) {
            hold = now;
            continue;
        }
        if (hold == 0) {
            emit(input.substr(i, 1), byte_role::plain);
            continue;
        }
        emit(target.substr(0, std::min(hold + 1 - now, hold)), byte_role::put_a_string);
        if (now == 0) emit(input.substr(i, 1), byte_role::after_hold);
        hold = now;
    }
    if (readable <= input.size()) {
        m.read_failed = true;
        return m;
    }
    emit(target.substr(0, hold), byte_role::held_at_end);
    return m;
}

struct random_case {
    std::string input, target, replacement;
    bool delete_mode;
    std::size_t chunks[pass_count];  // one for each of all_passes
};

class case_maker {
public:
    explicit case_maker(std::uint64_t seed) : rng_(seed) {}

    random_case make() {
        static const std::string alphabets[] = {"ab", "ab", "abc", "\0\xff"s, "a\n\r",
                                                "abcdefghijklmnopqrstuvwxyz"};
        const std::string& alphabet = alphabets[below(std::size(alphabets))];
        std::size_t target_length = pick_target_length();
        random_case c;
        c.target = random_text(alphabet, target_length);
        // Inputs made of target prefixes, whole targets and random bytes make
        // long partial matches frequent.
        std::size_t pieces = below(8);
        for (std::size_t i = 0; i < pieces && c.input.size() < 2'000; ++i) {
            switch (below(4)) {
            case 0: c.input += c.target; break;
            case 1: c.input += c.target.substr(0, below(c.target.size()) + 1); break;
            case 2: c.input += random_text(alphabet, below(80)); break;
            default: c.input += random_text(alphabet, below(12)); break;
            }
        }
        switch (below(4)) {
        case 0: break;
        case 1: c.replacement = c.target; break;
        default: c.replacement = random_text(alphabet + "Z", below(5)); break;
        }
        c.delete_mode = below(5) == 0;
        for (std::size_t& chunk : c.chunks) chunk = pick_chunk(c.target.size());
        return c;
    }

    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

private:
    std::size_t pick_target_length() {
        switch (below(10)) {
        case 0: case 1: case 2: case 3: case 4: return 1 + below(4);
        case 5: case 6: case 7: return 5 + below(16);
        default: return 21 + below(280);
        }
    }

    std::size_t pick_chunk(std::size_t target_length) {
        static constexpr std::size_t fixed[] = {1, 2, 3, 7, 64, whole};
        if (below(2) == 0) return fixed[below(std::size(fixed))];
        return 1 + below(target_length + 3);
    }

    std::string random_text(const std::string& alphabet, std::size_t length) {
        std::string s;
        for (std::size_t i = 0; i < length; ++i) s += alphabet[below(alphabet.size())];
        return s;
    }

    std::mt19937_64 rng_;
};

std::string describe(const random_case& c) {
    auto chunk = [](std::size_t n) { return n == whole ? std::string("whole") : std::to_string(n); };
    std::string chunks;
    for (std::size_t n : c.chunks) {
        if (!chunks.empty()) chunks += '/';
        chunks += chunk(n);
    }
    return "input " + shown(c.input) + " target " + shown(c.target) + " replacement " +
           shown(c.replacement) + (c.delete_mode ? " delete" : "") + " chunks " + chunks;
}

constexpr std::uint64_t seeds[] = {1, 2, 3, 20'240'601};
constexpr int cases_per_seed = 1'000;
constexpr std::size_t small_output = 64;
constexpr int sink_errors[] = {ENOSPC, EIO, EFBIG};

// Runs `check` for each random case of every seed, stopping at the first
// case that fails.
template <class Check>
void for_random_cases(Check check) {
    for (std::uint64_t seed : seeds) {
        case_maker maker(seed);
        for (int i = 0; i < cases_per_seed; ++i) {
            random_case c = maker.make();
            SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i) + ": " + describe(c));
            check(c, maker);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Runs the case over every pass, with `setup` and the case's chunk for
// each pass; the bytewise pass comes first. Every pass is checked by
// `expect` and must equal the bytewise one.
template <class Expect>
void expect_all_passes(const random_case& c, const replacement_rule& rule, pass_setup setup, Expect expect) {
    outcome reference;
    for (std::size_t p = 0; p < pass_count; ++p) {
        SCOPED_TRACE(name_of(all_passes[p]));
        setup.chunk = c.chunks[p];
        outcome got = run_pass(all_passes[p], c.input, rule, setup);
        expect(got);
        if (p == 0) {
            reference = got;
        } else {
            EXPECT_TRUE(got == reference) << "the pass differs from the bytewise one";
        }
    }
}

TEST(ReplaceStreamRandom, EnginesAgreeWithTheRule) {
    for_random_cases([](const random_case& c, case_maker&) {
        replacement_rule rule{c.target, c.replacement, c.delete_mode};
        model_result m = model_pass(c.input, rule);
        expect_all_passes(c, rule, {}, [&m](const outcome& got) {
            EXPECT_EQ(shown(got.bytes), shown(m.bytes));
            EXPECT_EQ(got.match_count, m.match_count);
            EXPECT_EQ(name_of(got.stopped), name_of(failure::none));
            EXPECT_EQ(got.start_changes_at, m.first_change_at);
            std::size_t first_event_at = got.events.empty() ? never : std::stoul(got.events.substr(2));
            EXPECT_EQ(first_event_at, m.first_change_at);
            std::size_t found = 0, announced = 0;
            for (std::size_t at = 0; (at = got.events.find('@', at)) != std::string::npos; ++at) {
                (got.events[at - 1] == 'F' ? found : announced)++;
            }
            EXPECT_EQ(found, m.match_count);
            EXPECT_EQ(announced, m.match_count > 0 ? 1u : 0u);
            if (m.match_count > 0) {
                EXPECT_EQ(got.events.substr(0, 2), "F@");
            }
        });
    });
}

TEST(ReplaceStreamRandom, SinkFailingAtEveryByte) {
    for_random_cases([](const random_case& c, case_maker& maker) {
        replacement_rule rule{c.target, c.replacement, c.delete_mode};
        model_result m = model_pass(c.input, rule);
        std::vector<std::size_t> failing_bytes;
        if (m.bytes.size() <= small_output) {
            for (std::size_t n = 0; n < m.bytes.size(); ++n) failing_bytes.push_back(n);
        } else {
            for (int k = 0; k < 8; ++k) failing_bytes.push_back(maker.below(m.bytes.size()));
        }
        for (std::size_t n : failing_bytes) {
            SCOPED_TRACE("sink fails at byte " + std::to_string(n));
            int error = sink_errors[n % std::size(sink_errors)];
            expect_all_passes(c, rule, {.sink_fails_at = n, .sink_error = error}, [&](const outcome& got) {
                EXPECT_EQ(shown(got.bytes), shown(m.bytes.substr(0, n)));
                EXPECT_EQ(got.match_count, m.matches_before[n]);
                EXPECT_EQ(name_of(got.stopped), name_of(failure_for(m.roles[n])));
                EXPECT_EQ(got.error, error);
            });
            if (::testing::Test::HasFailure()) return;
        }
        // A sink that cannot start the change stops the pass at the first
        // occurrence, before its replacement.
        if (m.match_count > 0) {
            SCOPED_TRACE("start_changes fails");
            expect_all_passes(c, rule, {.start_changes_error = ENOSPC}, [&m](const outcome& got) {
                EXPECT_EQ(shown(got.bytes), shown(m.bytes.substr(0, m.first_change_at)));
                EXPECT_EQ(got.match_count, 0u);
                EXPECT_EQ(name_of(got.stopped), name_of(failure::plain_write));
                EXPECT_EQ(got.error, ENOSPC);
            });
        }
    });
}

TEST(ReplaceStreamRandom, ReadFailingAfterEveryByte) {
    for_random_cases([](const random_case& c, case_maker& maker) {
        replacement_rule rule{c.target, c.replacement, c.delete_mode};
        std::vector<std::size_t> readable;
        if (c.input.size() <= small_output) {
            for (std::size_t n = 0; n <= c.input.size(); ++n) readable.push_back(n);
        } else {
            for (int k = 0; k < 8; ++k) readable.push_back(maker.below(c.input.size() + 1));
        }
        for (std::size_t n : readable) {
            SCOPED_TRACE("read fails after " + std::to_string(n) + " bytes");
            model_result m = model_pass(c.input, rule, n);
            expect_all_passes(c, rule, {.read_fails_after = n, .read_error = EIO}, [&m](const outcome& got) {
                EXPECT_EQ(shown(got.bytes), shown(m.bytes));
                EXPECT_EQ(got.match_count, m.match_count);
                EXPECT_EQ(name_of(got.stopped), name_of(failure::read));
                EXPECT_EQ(got.error, EIO);
            });
            if (::testing::Test::HasFailure()) return;
        }
    });
}

TEST(PutAString, WritesEachByteAndStopsAtTheFirstFailure) {
    struct put_case {
        std::string name, bytes;
        std::size_t fails_at;
        std::string kept;
        int error;
    };
    const put_case cases[] = {
        {"empty", "", never, "", 0},
        {"all", "a\0\xff"s, never, "a\0\xff"s, 0},
        {"first", "abc", 0, "", ENOSPC},
        {"last", "abc", 2, "ab", ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memory_sink out;
        if (c.error != 0) out.fail_at_byte(c.fails_at, c.error);
        EXPECT_EQ(put_a_string(detail::bytes_of(c.bytes), out), c.error);
        EXPECT_EQ(out.bytes(), c.kept);
        EXPECT_EQ(out.write_calls(), 0u);
        EXPECT_EQ(out.put_calls(), c.error != 0 ? c.fails_at + 1 : c.bytes.size());
    }
}

}  // namespace
}  // namespace tvx::engine
