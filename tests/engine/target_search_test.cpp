// The fast pass's search: how a partial match falls back along the
// target's borders, the places of the target found a block at a time, and
// the in-place branch's block sieve. The rows sit at the edges of the
// 16-byte vectors and of the 64-place blocks; every hay lies in a heap
// block of its own exact size, so that AddressSanitizer reports any look
// past its end.
#include "engine/target_search.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tvx::engine::detail {
namespace {

using namespace std::string_literals;

constexpr std::size_t to_end = static_cast<std::size_t>(-1);

// Bytes in a heap block of exactly their size.
class exact_bytes {
public:
    explicit exact_bytes(std::string_view bytes)
        : bytes_(std::make_unique<unsigned char[]>(bytes.size())), size_(bytes.size()) {
        if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
    }

    std::span<const unsigned char> span() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_;
};

std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// `size` filler bytes with `pieces` written over them at their places.
struct piece {
    std::size_t at;
    std::string bytes;
};

std::string hay_of(std::size_t size, const std::vector<piece>& pieces, char filler = 'x') {
    std::string hay(size, filler);
    for (const piece& p : pieces) hay.replace(p.at, p.bytes.size(), p.bytes);
    return hay;
}

const std::string target16 = "abcdefghijklmnop";
const std::string target17 = "abcdefghijklmnopq";

TEST(TargetBorders, FallsBackToTheLongestBorderThatGoesOn) {
    struct after_case {
        std::string target;
        std::size_t held;
        char c;
        std::size_t expected;
    };
    const after_case cases[] = {
        // Nothing held: the first byte begins a partial match.
        {"aab", 0, 'a', 1},
        {"aab", 0, 'b', 0},
        // The byte goes on with the partial match, up to an occurrence.
        {"aab", 1, 'a', 2},
        {"aab", 2, 'b', 3},
        // "aa" then "a": the last two are the new partial match.
        {"aab", 2, 'a', 2},
        // "aba" then "b": "ab" is held; "aba" then "a": "a".
        {"abac", 3, 'b', 2},
        {"abac", 3, 'a', 1},
        {"abac", 3, 'x', 0},
        // "an" then "n": no border goes on.
        {"ana", 2, 'n', 0},
        // "1.1." then "1": "1.1" is held.
        {"1.1.2", 4, '1', 3},
        // Borders of borders: "abab" then "a" goes on from "ab", "abab"
        // then "b" falls to none; "aabaa" then "a" falls back twice, past
        // "aa" to "a", which goes on.
        {"ababc", 4, 'a', 3},
        {"ababc", 4, 'b', 0},
        {"aabaab", 5, 'a', 2},
        {"aabaab", 5, 'b', 6},
        // Any byte value.
        {"\0\xff\0x"s, 3, '\0', 1},
        {"\0\xff\0x"s, 3, '\xff', 2},
        // A one-byte target.
        {"a", 0, 'a', 1},
        {"a", 0, 'b', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " held " + std::to_string(c.held) + " then " + c.c);
        target_borders borders(c.target);
        EXPECT_EQ(borders.after(c.held, static_cast<unsigned char>(c.c)), c.expected);
    }
}

// Byte after byte, the bytes held are the longest end of what was read
// since the last occurrence that is a start of the target, as trying every
// end in turn shows; a run of bytes without an occurrence gives what its
// bytes give one by one.
TEST(TargetBorders, HeldBytesAreTheLongestEndThatStartsTheTarget) {
    const std::string targets[] = {"aab", "abab", "abac", "aabaab", "1.1.2", "abcabcabd", "aaaa", "ab", "a"};
    const std::string alphabet = "ab1.cd";
    std::mt19937 rng(7);
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        target_borders borders(target);
        for (int round = 0; round < 100; ++round) {
            std::string input;
            while (input.size() < 80) {
                if (rng() % 3 == 0) {
                    input += target.substr(0, 1 + rng() % target.size());
                } else {
                    input += alphabet[rng() % alphabet.size()];
                }
            }
            std::string since;  // read since the last occurrence
            std::size_t held = 0;
            std::size_t run_start = 0, held_at_run_start = 0;
            for (std::size_t i = 0; i < input.size(); ++i) {
                held = borders.after(held, static_cast<unsigned char>(input[i]));
                since += input[i];
                std::size_t longest = std::min(since.size(), target.size());
                while (since.compare(since.size() - longest, longest, target, 0, longest) != 0) --longest;
                ASSERT_EQ(held, longest) << "after " << since;
                if (held == target.size()) {
                    since.clear();
                    held = 0;
                    run_start = i + 1;
                    held_at_run_start = 0;
                } else if (rng() % 5 == 0) {
                    std::span<const unsigned char> run = bytes_of(input).subspan(run_start, i + 1 - run_start);
                    EXPECT_EQ(borders.after(held_at_run_start, run), held);
                    run_start = i + 1;
                    held_at_run_start = held;
                }
            }
        }
    }
}

TEST(TargetFinder, FindsTheFirstPlaceWithinTheWindow) {
    struct find_case {
        std::string name, hay, target;
        std::size_t from, end;  // end: to_end for the whole hay
        std::size_t expected;   // the hay's size or `end` for none
    };
    const find_case cases[] = {
        // One byte, at the edges of a vector and of a block.
        {"one_byte_at_15_of_16", hay_of(16, {{15, "a"}}), "a", 0, to_end, 15},
        {"one_byte_at_16_of_17", hay_of(17, {{16, "a"}}), "a", 0, to_end, 16},
        {"one_byte_at_17_of_32", hay_of(32, {{17, "a"}}), "a", 0, to_end, 17},
        {"one_byte_at_63_of_64", hay_of(64, {{63, "a"}}), "a", 0, to_end, 63},
        {"one_byte_at_64_of_65", hay_of(65, {{64, "a"}}), "a", 0, to_end, 64},
        {"one_byte_at_65_of_128", hay_of(128, {{65, "a"}}), "a", 0, to_end, 65},
        {"one_byte_at_127_of_128", hay_of(128, {{127, "a"}}), "a", 0, to_end, 127},
        {"one_byte_none", hay_of(128, {}), "a", 0, to_end, 128},
        // Two bytes.
        {"two_at_15_of_17", hay_of(17, {{15, "ab"}}), "ab", 0, to_end, 15},
        {"two_at_16_of_18", hay_of(18, {{16, "ab"}}), "ab", 0, to_end, 16},
        {"two_at_17_of_33", hay_of(33, {{17, "ab"}}), "ab", 0, to_end, 17},
        {"two_at_63_of_65", hay_of(65, {{63, "ab"}}), "ab", 0, to_end, 63},
        {"two_at_64_of_66", hay_of(66, {{64, "ab"}}), "ab", 0, to_end, 64},
        {"two_cut_by_the_end", hay_of(66, {{65, "a"}}), "ab", 0, to_end, 66},
        {"two_after_a_half", hay_of(40, {{15, "a"}, {16, "xab"}}), "ab", 0, to_end, 17},
        // Sixteen and seventeen bytes, across vectors and blocks.
        {"sixteen_at_0_of_16", target16, target16, 0, to_end, 0},
        {"sixteen_at_15_of_31", hay_of(31, {{15, target16}}), target16, 0, to_end, 15},
        {"sixteen_at_16_of_32", hay_of(32, {{16, target16}}), target16, 0, to_end, 16},
        {"sixteen_at_17_of_48", hay_of(48, {{17, target16}}), target16, 0, to_end, 17},
        {"sixteen_at_64_of_80", hay_of(80, {{64, target16}}), target16, 0, to_end, 64},
        {"sixteen_at_65_of_100", hay_of(100, {{65, target16}}), target16, 0, to_end, 65},
        {"seventeen_at_15_of_32", hay_of(32, {{15, target17}}), target17, 0, to_end, 15},
        {"seventeen_at_16_of_33", hay_of(33, {{16, target17}}), target17, 0, to_end, 16},
        {"seventeen_at_17_of_64", hay_of(64, {{17, target17}}), target17, 0, to_end, 17},
        {"seventeen_at_63_of_80", hay_of(80, {{63, target17}}), target17, 0, to_end, 63},
        {"seventeen_at_64_of_81", hay_of(81, {{64, target17}}), target17, 0, to_end, 64},
        {"seventeen_cut_by_the_end", hay_of(80, {{64, target16}}), target17, 0, to_end, 80},
        // A whole first block (64 places) and one place fewer.
        {"one_whole_block", hay_of(64 + 15, {{63, target16}}), target16, 0, to_end, 63},
        {"one_place_short_of_a_block", hay_of(64 + 14, {{62, target16}}), target16, 0, to_end, 62},
        {"hay_shorter_than_the_target", "abcdefghijklmno", target16, 0, to_end, 15},
        {"empty_hay", "", "a", 0, to_end, 0},
        // Places whose first and last bytes (or first three and last) are
        // the target's, but not the rest, come before the target.
        {"first_and_last_only", hay_of(40, {{3, "aXcd"}, {10, "abXd"}, {17, "abcd"}}), "abcd", 0, to_end, 17},
        {"short_target_decoys_in_a_block", hay_of(100, {{3, "aXcd"}, {10, "abXd"}, {20, "abcX"}, {70, "abcd"}}),
         "abcd", 0, to_end, 70},
        {"three_byte_decoy_in_a_block", hay_of(100, {{5, "aXc"}, {66, "abc"}}), "abc", 0, to_end, 66},
        {"long_target_differs_at_3",
         hay_of(100, {{10, "abcXefghijklmnop"}, {64, target16}}), target16, 0, to_end, 64},
        {"long_target_differs_at_5",
         hay_of(100, {{10, "abcdeXghijklmnop"}, {64, target16}}), target16, 0, to_end, 64},
        {"long_target_differs_at_14",
         hay_of(100, {{63, "abcdefghijklmnXp"}, {80, target16}}), target16, 0, to_end, 80},
        {"nul_and_ff", hay_of(70, {{20, "\0\xff\0\0"s}, {66, "\0\xff\0\xff"s}}, '\xff'), "\0\xff\0\xff"s, 0,
         to_end, 66},
        // Where the search starts and how far it looks.
        {"from_at_the_place", hay_of(40, {{17, "ab"}}), "ab", 17, to_end, 17},
        {"from_past_the_place", hay_of(40, {{17, "ab"}}), "ab", 18, to_end, 40},
        {"from_at_the_last_place", hay_of(40, {{38, "ab"}}), "ab", 38, to_end, 38},
        {"from_past_the_last_place", hay_of(40, {{38, "ab"}}), "ab", 39, to_end, 40},
        {"from_at_the_end", hay_of(40, {}), "ab", 40, to_end, 40},
        {"from_in_the_second_block", hay_of(200, {{10, "ab"}, {130, "ab"}}), "ab", 70, to_end, 130},
        {"end_cuts_the_target", hay_of(40, {{20, target16}}), target16, 0, 35, 35},
        {"end_just_holds_the_target", hay_of(40, {{20, target16}}), target16, 0, 36, 20},
        {"end_before_a_second_block", hay_of(200, {{100, "ab"}}), "ab", 0, 64, 64},
        {"end_in_the_block", hay_of(200, {{100, "ab"}}), "ab", 0, 101, 101},
        {"end_right_after", hay_of(200, {{100, "ab"}}), "ab", 0, 102, 100},
        // A place inside a partial match that fails: the target whose
        // start comes again in it.
        {"aab_in_aaab", "aaab", "aab", 0, to_end, 1},
        {"abac_in_ababac", "ababac", "abac", 0, to_end, 2},
        {"ana_in_banana", "banana", "ana", 0, to_end, 1},
        {"version_in_a_longer_one", "1.1.1.2", "1.1.2", 0, to_end, 2},
        // A sifted place (first three bytes and the last) whose full
        // comparison fails, and the occurrence that begins inside it,
        // found by going on along the borders: at the start, across a
        // vector and a block, and cut off by the window's end.
        {"occurrence_inside_a_failed_comparison", "aaaaaba", "aaaba", 0, to_end, 2},
        {"inside_a_failed_comparison_across_a_vector", hay_of(40, {{12, "aaaaaba"}}), "aaaba", 0, to_end, 14},
        {"inside_a_failed_comparison_across_a_block", hay_of(100, {{60, "aaaaaba"}}), "aaaba", 0, to_end, 62},
        {"inside_a_failed_comparison_cut_by_the_end", hay_of(100, {{60, "aaaaaba"}}), "aaaba", 0, 66, 66},
        {"long_partial_matches_falling_back", std::string(300, 'a') + "b" + std::string(299, 'a'),
         std::string(150, 'a') + "b" + std::string(150, 'a'), 0, to_end, 150},
        {"long_partial_match_cut_by_the_end", std::string(300, 'a') + "b" + std::string(149, 'a'),
         std::string(150, 'a') + "b" + std::string(150, 'a'), 0, to_end, 450},
        // A target that ends with its first byte is sifted by its last byte
        // from the fourth on that differs from the first: in a run of the
        // first byte no place is a candidate; the last byte is compared in
        // full then.
        {"probe_inside_in_a_run_of_zeros", std::string(300, '\0') + "\0\0\0\0\x01\0\0\0"s + std::string(9, '\0'),
         "\0\0\0\0\x01\0\0\0"s, 0, to_end, 300},
        {"probe_inside_last_byte_differs", hay_of(100, {{10, "abcXdb"}, {70, "abcXdc"}, {80, "abcXda"}}), "abcXda",
         0, to_end, 80},
        {"probe_inside_cut_by_the_end", hay_of(100, {{90, "abcXda"}}), "abcXda", 0, 95, 95},
        // Long stretches without a place: blocks without the probe byte,
        // then more blocks that hold it in vain than the search looks at
        // for it alone, then the place.
        {"stretch_without_the_probe_byte", std::string(700, 'a') + "xyz" + std::string(10, 'a'), "xyz", 0, to_end,
         700},
        {"probe_byte_in_vain_in_many_blocks", [] {
             std::string hay(200, 'a');
             for (int i = 0; i < 12; ++i) hay += std::string(63, 'a') + "z";
             return hay + std::string(100, 'a') + "xyz" + std::string(70, 'a');
         }(), "xyz", 0, to_end, 200 + 64 * 12 + 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exact_bytes hay(c.hay);
        target_borders borders(c.target);
        target_finder finder(hay.span(), bytes_of(c.target), borders);
        std::size_t end = c.end == to_end ? c.hay.size() : c.end;
        EXPECT_EQ(finder.find(c.from, end), c.expected);
    }
}

// One finder, asked again and again from past its last answer: the block it
// keeps must give every later place, overlapping ones too.
TEST(TargetFinder, GoesOnFromTheBlockItKeeps) {
    struct sequence_case {
        std::string name, hay, target;
        std::size_t next;  // the next search starts this far after a place
        std::vector<std::size_t> expected;
    };
    std::vector<std::size_t> every_place(199);
    for (std::size_t i = 0; i < every_place.size(); ++i) every_place[i] = i;
    std::vector<std::size_t> every_other(100);
    for (std::size_t i = 0; i < every_other.size(); ++i) every_other[i] = 2 * i;
    std::string pairs;
    for (int i = 0; i < 100; ++i) pairs += "ab";
    const sequence_case cases[] = {
        {"overlapping", std::string(200, 'a'), "aa", 1, every_place},
        {"adjacent", pairs, "ab", 2, every_other},
        {"across_blocks", hay_of(300, {{0, "ab"}, {61, "ab"}, {63, "ab"}, {65, "ab"}, {127, "ab"}, {250, "ab"}}),
         "ab", 1, {0, 61, 63, 65, 127, 250}},
        {"long_targets_across_blocks", hay_of(300, {{15, target17}, {60, target17}, {77, target17}, {283, target17}}), target17,
         target17.size(), {15, 60, 77, 283}},
        {"jumps_past_blocks", hay_of(400, {{10, "ab"}, {100, "ab"}, {300, "ab"}}), "ab", 140, {10, 300}},
        {"many_in_one_block", hay_of(64 + 3, {{0, "abcd"}, {5, "abcd"}, {10, "abcd"}, {60, "abcd"}}), "abcd", 4,
         {0, 5, 10, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exact_bytes hay(c.hay);
        target_borders borders(c.target);
        target_finder finder(hay.span(), bytes_of(c.target), borders);
        std::vector<std::size_t> found;
        for (std::size_t from = 0;;) {
            std::size_t at = finder.find(from, c.hay.size());
            if (at == c.hay.size()) break;
            found.push_back(at);
            from = at + c.next;
        }
        EXPECT_EQ(found, c.expected);
    }
}

// Against the places of the target found one by one, over small alphabets
// where partial matches that fail are frequent: from every kind of start,
// in windows that end anywhere.
TEST(TargetFinder, AgreesWithAPlainSearch) {
    std::mt19937 rng(20'260'101);
    const std::string alphabets[] = {"ab", "abc", "a.1", "\0\xff"s};
    for (int round = 0; round < 3000; ++round) {
        const std::string& alphabet = alphabets[rng() % std::size(alphabets)];
        std::string target;
        for (std::size_t n = 1 + rng() % (rng() % 4 == 0 ? 40 : 8); target.size() < n;) {
            target += alphabet[rng() % alphabet.size()];
        }
        std::string text;
        for (std::size_t n = rng() % 400; text.size() < n;) {
            if (rng() % 4 == 0) {
                text += target.substr(0, 1 + rng() % target.size());
            } else {
                text += alphabet[rng() % alphabet.size()];
            }
        }
        const std::size_t end = rng() % 3 == 0 ? rng() % (text.size() + 1) : text.size();
        const std::size_t next = rng() % 2 == 0 ? 1 : target.size();
        SCOPED_TRACE("target " + target + " hay " + text + " end " + std::to_string(end) + " next " +
                     std::to_string(next));
        exact_bytes hay(text);
        target_borders borders(target);
        target_finder finder(hay.span(), bytes_of(target), borders);
        const std::string_view window = std::string_view(text).substr(0, end);
        for (std::size_t from = 0; from <= end;) {
            std::size_t expected = window.find(target, from);
            std::size_t at = finder.find(from, end);
            ASSERT_EQ(at, expected == std::string_view::npos ? end : expected) << "from " << from;
            if (at == end) break;
            from = at + next;
        }
    }
}

#if defined(__SSE2__)
// The sieve of the in-place branch: the places of a block where the
// target's first three bytes and its last are, spelled out, and the full
// comparison of a longer target at them. Each hay is exactly one block and
// the target's reach long, so that a look past it is reported.
TEST(BlockSieve, KeepsThePlacesOfTheTarget) {
    struct sieve_case {
        std::string name, target;
        std::vector<piece> pieces;
        std::vector<std::size_t> sifted;  // places that sifting keeps
        std::vector<std::size_t> places;  // those that hold the whole target
    };
    const sieve_case cases[] = {
        {"one_byte", "d", {{0, "d"}, {15, "d"}, {16, "dd"}, {63, "d"}}, {0, 15, 16, 17, 63}, {0, 15, 16, 17, 63}},
        {"two_bytes", "da", {{0, "da"}, {14, "dda"}, {61, "da"}, {63, "da"}}, {0, 15, 61, 63}, {0, 15, 61, 63}},
        {"four_bytes_at_the_block_end", "data", {{59, "data"}, {63, "data"}}, {59, 63}, {59, 63}},
        {"four_bytes_near_misses", "data", {{0, "dat"}, {10, "date"}, {20, "dxta"}, {30, "data"}}, {30}, {30}},
        {"six_bytes_dropped_inside", "needle", {{0, "neeXle"}, {16, "needXe"}, {32, "needle"}}, {0, 16, 32}, {32}},
        {"seventeen_bytes", target17, {{5, target17}, {40, target17.substr(0, 16) + "X"}, {63, target17}}, {5, 63}, {5, 63}},
        {"seventeen_bytes_dropped", target17, {{0, "abcXefghijklmnopq"}, {30, "abcdefghijklmnoXq"}}, {0, 30}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exact_bytes hay(hay_of(64 + c.target.size() - 1, c.pieces));
        block_sieve sieve(bytes_of(c.target));
        std::uint64_t bits = sieve.sift(hay.span().data());
        std::vector<std::size_t> sifted, places;
        for (std::size_t i = 0; i < 64; ++i) {
            if ((bits >> i & 1) == 0) continue;
            sifted.push_back(i);
            if (sieve.target_at(hay.span().data() + i)) places.push_back(i);
        }
        EXPECT_EQ(sifted, c.sifted);
        EXPECT_EQ(places, c.places);
    }
}
#endif

}  // namespace
}  // namespace tvx::engine::detail
