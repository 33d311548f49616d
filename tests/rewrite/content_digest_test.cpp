// The digest of a stream of bytes: the published values of XXH64 (seed 0),
// the same digest however the bytes come in pieces, and a change of any
// one bit shows.
#include "rewrite/content_digest.hpp"

#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tvx::rewrite {
namespace {

using namespace std::string_literals;

std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::uint64_t digest_of(const std::string& s) {
    content_digest d;
    d.add(bytes_of(s));
    return d.value();
}

std::string every_byte_three_times() {
    std::string s;
    for (int round = 0; round < 3; ++round) {
        for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    }
    return s;
}

struct digest_case {
    std::string name, bytes;
    std::uint64_t digest;
};

// Each length takes another path: the tail alone (under 32 bytes, with
// its pieces of 8, 4 and 1), whole stripes and a tail.
const digest_case cases[] = {
    {.name = "empty", .bytes = "", .digest = 0xEF46DB3751D8E999ull},
    {.name = "one_byte", .bytes = "a", .digest = 0xD24EC4F1A98C6E5Bull},
    {.name = "three_bytes", .bytes = "abc", .digest = 0x44BC2CF5AD770999ull},
    {.name = "39_bytes", .bytes = "Nobody inspects the spammish repetition", .digest = 0xFBCEA83C8A378BF1ull},
    {.name = "100_zero_bytes", .bytes = std::string(100, '\0'), .digest = 0x17BB1103C92C502Full},
    {.name = "every_byte_three_times", .bytes = every_byte_three_times(), .digest = 0x8E03C838C596036Full},
};

TEST(ContentDigest, PublishedValues) {
    for (const digest_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digest_of(c.bytes), c.digest);
    }
}

TEST(ContentDigest, TheSameInAnyPieces) {
    for (const digest_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two pieces, split at every byte.
        for (std::size_t at = 0; at <= c.bytes.size(); ++at) {
            content_digest d;
            d.add(bytes_of(c.bytes.substr(0, at)));
            d.add(bytes_of(c.bytes.substr(at)));
            ASSERT_EQ(d.value(), c.digest) << "split at " << at;
        }
        // Pieces of every size from 1 to 40, with an empty one between.
        for (std::size_t size = 1; size <= 40; ++size) {
            content_digest d;
            for (std::size_t at = 0; at < c.bytes.size(); at += size) {
                d.add(bytes_of(c.bytes.substr(at, size)));
                d.add({});
            }
            ASSERT_EQ(d.value(), c.digest) << "pieces of " << size;
        }
    }
}

TEST(ContentDigest, EveryOneBitChangeShows) {
    for (const std::string& original : {"a needle"s, std::string(70, 'z')}) {
        SCOPED_TRACE(original.size());
        std::set<std::uint64_t> seen{digest_of(original)};
        for (std::size_t at = 0; at < original.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                std::string changed = original;
                changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
                EXPECT_TRUE(seen.insert(digest_of(changed)).second) << "byte " << at << ", bit " << bit;
            }
        }
    }
    // Nor does a byte more or less go unseen.
    EXPECT_NE(digest_of("abc"), digest_of("abc\0"s));
    EXPECT_NE(digest_of(std::string(32, '\0')), digest_of(std::string(33, '\0')));
}

}  // namespace
}  // namespace tvx::rewrite
