/*
 * Computes a 64-bit digest of a stream of bytes by the steps of XXH64 with seed 0, which is not a
 * cryptographic hash. add() may be given the stream in pieces of any length: full stripes are
 * mixed into four lanes, and the rest waits in pending_ for the next call. value() folds the
 * lanes, the total length and the waiting bytes together without changing the state, so more can
 * be added after it.
 */
#include "rewrite/content_digest.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tvx::rewrite {
namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5ull;

// Loads in the machine's byte order (little-endian on the target),
// whatever the alignment.
std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t load32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t mix_round(std::uint64_t lane, std::uint64_t input) {
    return std::rotl(lane + input * prime2, 31) * prime1;
}

std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) {
    return (hash ^ mix_round(0, lane)) * prime1 + prime4;
}

}  // namespace

content_digest::content_digest() : lanes_{prime1 + prime2, prime2, 0, 0 - prime1} {}

void content_digest::add_stripe(const unsigned char* stripe) {
    for (std::size_t i = 0; i < lanes_.size(); ++i) lanes_[i] = mix_round(lanes_[i], load64(stripe + 8 * i));
}

void content_digest::add(std::span<const unsigned char> bytes) {
    // An empty span may have no data at all, which no copy may be given.
    if (bytes.empty()) return;
    total_ += bytes.size();
    // With 32-byte stripes, 20 bytes waiting and 50 new: 12 complete the waiting stripe, 32 are
    // mixed straight from the input, and 6 wait.
    if (pending_size_ > 0) {
        std::size_t taken = std::min(pending_.size() - pending_size_, bytes.size());
        std::memcpy(pending_.data() + pending_size_, bytes.data(), taken);
        pending_size_ += taken;
        bytes = bytes.subspan(taken);
        if (pending_size_ < pending_.size()) return;
        add_stripe(pending_.data());
        pending_size_ = 0;
    }
    while (bytes.size() >= pending_.size()) {
        add_stripe(bytes.data());
        bytes = bytes.subspan(pending_.size());
    }
    std::memcpy(pending_.data(), bytes.data(), bytes.size());
    pending_size_ = bytes.size();
}

std::uint64_t content_digest::value() const {
    std::uint64_t hash;
    if (total_ >= pending_.size()) {
        hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
        for (std::uint64_t lane : lanes_) hash = merge(hash, lane);
    } else {
        // No stripe has been mixed in yet, so lanes_[2] still holds its starting value, the seed
        // 0.
        hash = lanes_[2] + prime5;
    }
    hash += total_;
    const unsigned char* p = pending_.data();
    const unsigned char* end = p + pending_size_;
    // The waiting bytes go in as words of 8, then at most one of 4, then singly: 15 bytes make 8 +
    // 4 + 3.
    for (; end - p >= 8; p += 8) hash = std::rotl(hash ^ mix_round(0, load64(p)), 27) * prime1 + prime4;
    if (end - p >= 4) {
        hash = std::rotl(hash ^ (static_cast<std::uint64_t>(load32(p)) * prime1), 23) * prime2 + prime3;
        p += 4;
    }
    for (; p < end; ++p) hash = std::rotl(hash ^ (*p * prime5), 11) * prime1;
    // A multiplication carries differences only upward, so the shifts bring the high bits back
    // down.
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}

}  // namespace tvx::rewrite
