// The fast pass's search: the key of a target, the places of a key found a
// block at a time, and where the input stops repeating itself. The rows sit
// at the edges of the 16-byte vectors and of the 64-place blocks; every hay
// lies in a heap block of its own exact size, so that AddressSanitizer
// reports any look past its end.
#include "engine/key_search.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

const std::string key16 = "abcdefghijklmnop";
const std::string key17 = "abcdefghijklmnopq";

TEST(ShapeOf, KeyEndsWhereTheFirstByteComesAgain) {
    struct shape_case {
        std::string target, key;
    };
    const shape_case cases[] = {
        {"a", "a"},
        {"ab", "ab"},
        {"aa", "aa"},
        {"aab", "aa"},
        {"abab", "aba"},
        {"abac", "aba"},
        {"ana", "ana"},
        {"needle", "needle"},
        {"\0x\0y"s, "\0x\0"s},
        {"\xff\xfe", "\xff\xfe"},
        {key16, key16},
        {key17, key17},
        // The first byte again at place 15, 16 or 17.
        {hay_of(18, {{0, "a"}, {15, "abc"}}), hay_of(16, {{0, "a"}, {15, "a"}})},
        {hay_of(19, {{0, "a"}, {16, "abc"}}), hay_of(17, {{0, "a"}, {16, "a"}})},
        {hay_of(20, {{0, "a"}, {17, "abc"}}), hay_of(18, {{0, "a"}, {17, "a"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        target_shape shape = shape_of(bytes_of(c.target));
        EXPECT_EQ(shape.target.size(), c.target.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(shape.key.data()), shape.key.size()), c.key);
        EXPECT_EQ(shape.key.data(), shape.target.data());
    }
}

TEST(KeyFinder, FindsTheFirstPlaceWithinTheWindow) {
    struct find_case {
        std::string name, hay, key;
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
        {"sixteen_at_0_of_16", key16, key16, 0, to_end, 0},
        {"sixteen_at_15_of_31", hay_of(31, {{15, key16}}), key16, 0, to_end, 15},
        {"sixteen_at_16_of_32", hay_of(32, {{16, key16}}), key16, 0, to_end, 16},
        {"sixteen_at_17_of_48", hay_of(48, {{17, key16}}), key16, 0, to_end, 17},
        {"sixteen_at_64_of_80", hay_of(80, {{64, key16}}), key16, 0, to_end, 64},
        {"sixteen_at_65_of_100", hay_of(100, {{65, key16}}), key16, 0, to_end, 65},
        {"seventeen_at_15_of_32", hay_of(32, {{15, key17}}), key17, 0, to_end, 15},
        {"seventeen_at_16_of_33", hay_of(33, {{16, key17}}), key17, 0, to_end, 16},
        {"seventeen_at_17_of_64", hay_of(64, {{17, key17}}), key17, 0, to_end, 17},
        {"seventeen_at_63_of_80", hay_of(80, {{63, key17}}), key17, 0, to_end, 63},
        {"seventeen_at_64_of_81", hay_of(81, {{64, key17}}), key17, 0, to_end, 64},
        {"seventeen_cut_by_the_end", hay_of(80, {{64, key16}}), key17, 0, to_end, 80},
        // A whole first block (64 places) and one place fewer.
        {"one_whole_block", hay_of(64 + 15, {{63, key16}}), key16, 0, to_end, 63},
        {"one_place_short_of_a_block", hay_of(64 + 14, {{62, key16}}), key16, 0, to_end, 62},
        {"hay_shorter_than_the_key", "abcdefghijklmno", key16, 0, to_end, 15},
        {"empty_hay", "", "a", 0, to_end, 0},
        // Places whose first and last bytes (or first three and last) are
        // the key's, but not the rest, come before the key.
        {"first_and_last_only", hay_of(40, {{3, "aXcd"}, {10, "abXd"}, {17, "abcd"}}), "abcd", 0, to_end, 17},
        {"short_key_decoys_in_a_block", hay_of(100, {{3, "aXcd"}, {10, "abXd"}, {20, "abcX"}, {70, "abcd"}}),
         "abcd", 0, to_end, 70},
        {"three_byte_decoy_in_a_block", hay_of(100, {{5, "aXc"}, {66, "abc"}}), "abc", 0, to_end, 66},
        {"long_key_differs_at_3",
         hay_of(100, {{10, "abcXefghijklmnop"}, {64, key16}}), key16, 0, to_end, 64},
        {"long_key_differs_at_5",
         hay_of(100, {{10, "abcdeXghijklmnop"}, {64, key16}}), key16, 0, to_end, 64},
        {"long_key_differs_at_14",
         hay_of(100, {{63, "abcdefghijklmnXp"}, {80, key16}}), key16, 0, to_end, 80},
        {"nul_and_ff", hay_of(70, {{20, "\0\xff\0\0"s}, {66, "\0\xff\0\xff"s}}, '\xff'), "\0\xff\0\xff"s, 0,
         to_end, 66},
        // Where the search starts and how far it looks.
        {"from_at_the_place", hay_of(40, {{17, "ab"}}), "ab", 17, to_end, 17},
        {"from_past_the_place", hay_of(40, {{17, "ab"}}), "ab", 18, to_end, 40},
        {"from_at_the_last_place", hay_of(40, {{38, "ab"}}), "ab", 38, to_end, 38},
        {"from_past_the_last_place", hay_of(40, {{38, "ab"}}), "ab", 39, to_end, 40},
        {"from_at_the_end", hay_of(40, {}), "ab", 40, to_end, 40},
        {"from_in_the_second_block", hay_of(200, {{10, "ab"}, {130, "ab"}}), "ab", 70, to_end, 130},
        {"end_cuts_the_key", hay_of(40, {{20, key16}}), key16, 0, 35, 35},
        {"end_just_holds_the_key", hay_of(40, {{20, key16}}), key16, 0, 36, 20},
        {"end_before_a_second_block", hay_of(200, {{100, "ab"}}), "ab", 0, 64, 64},
        {"end_in_the_block", hay_of(200, {{100, "ab"}}), "ab", 0, 101, 101},
        {"end_right_after", hay_of(200, {{100, "ab"}}), "ab", 0, 102, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exact_bytes hay(c.hay);
        key_finder keys(hay.span(), bytes_of(c.key));
        std::size_t end = c.end == to_end ? c.hay.size() : c.end;
        EXPECT_EQ(keys.find(c.from, end), c.expected);
    }
}

// One finder, asked again and again from past its last answer: the block it
// keeps must give every later place, overlapping ones too.
TEST(KeyFinder, GoesOnFromTheBlockItKeeps) {
    struct sequence_case {
        std::string name, hay, key;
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
        {"long_keys_across_blocks", hay_of(300, {{15, key17}, {60, key17}, {77, key17}, {283, key17}}), key17,
         key17.size(), {15, 60, 77, 283}},
        {"jumps_past_blocks", hay_of(400, {{10, "ab"}, {100, "ab"}, {300, "ab"}}), "ab", 140, {10, 300}},
        {"many_in_one_block", hay_of(64 + 3, {{0, "abcd"}, {5, "abcd"}, {10, "abcd"}, {60, "abcd"}}), "abcd", 4,
         {0, 5, 10, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exact_bytes hay(c.hay);
        key_finder keys(hay.span(), bytes_of(c.key));
        std::vector<std::size_t> found;
        for (std::size_t from = 0;;) {
            std::size_t at = keys.find(from, c.hay.size());
            if (at == c.hay.size()) break;
            found.push_back(at);
            from = at + c.next;
        }
        EXPECT_EQ(found, c.expected);
    }
}

TEST(EndOfRepeat, FindsTheFirstByteThatDiffersStepBytesBack) {
    struct repeat_case {
        std::string name, window;
        std::size_t from, step, expected;
    };
    std::string period16;
    for (int i = 0; i < 8; ++i) period16 += key16;
    std::string period17;
    for (int i = 0; i < 8; ++i) period17 += key17;
    const repeat_case cases[] = {
        {"breaks_at_15", hay_of(40, {{15, "b"}}, 'a'), 1, 1, 15},
        {"breaks_at_16", hay_of(40, {{16, "b"}}, 'a'), 1, 1, 16},
        {"breaks_at_17", hay_of(40, {{17, "b"}}, 'a'), 1, 1, 17},
        {"breaks_at_63", hay_of(100, {{63, "b"}}, 'a'), 1, 1, 63},
        {"breaks_at_64", hay_of(100, {{64, "b"}}, 'a'), 1, 1, 64},
        {"breaks_at_65", hay_of(100, {{65, "b"}}, 'a'), 1, 1, 65},
        {"breaks_at_79_from_15", hay_of(100, {{79, "b"}}, 'a'), 15, 1, 79},
        {"breaks_at_the_last_byte", hay_of(80, {{79, "b"}}, 'a'), 1, 1, 79},
        {"never_16", std::string(16, 'a'), 1, 1, 16},
        {"never_17", std::string(17, 'a'), 1, 1, 17},
        {"never_64", std::string(64, 'a'), 1, 1, 64},
        {"never_65", std::string(65, 'a'), 1, 1, 65},
        {"never_129", std::string(129, 'a'), 2, 2, 129},
        {"from_at_the_difference", hay_of(40, {{20, "b"}}, 'a'), 20, 1, 20},
        {"from_near_the_end", std::string(40, 'a'), 39, 1, 40},
        {"from_at_the_end", std::string(40, 'a'), 40, 1, 40},
        {"step_2_breaks_at_16", hay_of(40, {{16, "c"}}, 'a'), 2, 2, 16},
        {"step_2_pairs", hay_of(40, {{0, "ababababababababa"}, {17, "a"}}), 2, 2, 17},
        {"step_3_breaks_at_33", hay_of(60, {{0, "abcabcabcabcabcabcabcabcabcabcabcX"}}), 3, 3, 33},
        {"step_16_breaks_at_31", hay_of(128, {{0, period16.substr(0, 31)}}), 16, 16, 31},
        {"step_16_breaks_at_32", hay_of(128, {{0, period16.substr(0, 32)}}), 16, 16, 32},
        {"step_16_breaks_at_33", hay_of(128, {{0, period16.substr(0, 33)}}), 16, 16, 33},
        {"step_16_never", period16, 16, 16, period16.size()},
        {"step_17_breaks_at_80", hay_of(128, {{0, period17.substr(0, 80)}}), 17, 17, 80},
        {"step_17_never", period17, 17, 17, period17.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exact_bytes window(c.window);
        EXPECT_EQ(end_of_repeat(window.span(), c.from, c.step), c.expected);
    }
}

#if defined(__SSE2__)
// The sieve of the in-place branch: the places of a block where the key's
// first three bytes and its last are, spelled out, and the full comparison
// of a longer key at them. Each hay is exactly one block and the key's
// reach long, so that a look past it is reported.
TEST(BlockSieve, KeepsThePlacesOfTheKey) {
    struct sieve_case {
        std::string name, key;
        std::vector<piece> pieces;
        std::vector<std::size_t> sifted;  // places that sifting keeps
        std::vector<std::size_t> keys;    // those that hold the whole key
    };
    const sieve_case cases[] = {
        {"one_byte", "d", {{0, "d"}, {15, "d"}, {16, "dd"}, {63, "d"}}, {0, 15, 16, 17, 63}, {0, 15, 16, 17, 63}},
        {"two_bytes", "da", {{0, "da"}, {14, "dda"}, {61, "da"}, {63, "da"}}, {0, 15, 61, 63}, {0, 15, 61, 63}},
        {"four_bytes_at_the_block_end", "data", {{59, "data"}, {63, "data"}}, {59, 63}, {59, 63}},
        {"four_bytes_near_misses", "data", {{0, "dat"}, {10, "date"}, {20, "dxta"}, {30, "data"}}, {30}, {30}},
        {"six_bytes_dropped_inside", "needle", {{0, "neeXle"}, {16, "needXe"}, {32, "needle"}}, {0, 16, 32}, {32}},
        {"seventeen_bytes", key17, {{5, key17}, {40, key17.substr(0, 16) + "X"}, {63, key17}}, {5, 63}, {5, 63}},
        {"seventeen_bytes_dropped", key17, {{0, "abcXefghijklmnopq"}, {30, "abcdefghijklmnoXq"}}, {0, 30}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exact_bytes hay(hay_of(64 + c.key.size() - 1, c.pieces));
        block_sieve sieve(bytes_of(c.key));
        std::uint64_t bits = sieve.sift(hay.span().data());
        std::vector<std::size_t> sifted, keys;
        for (std::size_t i = 0; i < 64; ++i) {
            if ((bits >> i & 1) == 0) continue;
            sifted.push_back(i);
            if (sieve.key_at(hay.span().data() + i)) keys.push_back(i);
        }
        EXPECT_EQ(sifted, c.sifted);
        EXPECT_EQ(keys, c.keys);
    }
}
#endif

}  // namespace
}  // namespace tvx::engine::detail
