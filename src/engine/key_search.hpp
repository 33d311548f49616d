// Finding where an occurrence can begin, a block of places at a time: the
// target's key, the places where it occurs, and how far the input repeats
// itself.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvx::engine::detail {

// The target as the fast path looks for it. The key is the target up to
// and including the first place where its first byte comes again, or the
// whole target when it does not: "aab" has the key "aa", "needle" is its
// own key.
//
// Why the key: from a point where nothing is held, the rule copies every
// byte before the next occurrence of the key unchanged and holds nothing
// when it gets there. A partial match that the rule begins before that
// point has matched fewer bytes than the key (else the key would occur
// sooner), so none of its bytes after the first is a first byte: it cannot
// reach over the key's first byte, and it fails at that byte at the latest
// (which is then pushed back). Every occurrence begins with the key.
struct target_shape {
    std::span<const unsigned char> target;
    std::span<const unsigned char> key;
};

inline target_shape shape_of(std::span<const unsigned char> target) {
    std::size_t key_length = target.size();
    for (std::size_t i = 1; i < target.size(); ++i) {
        if (target[i] == target[0]) {
            key_length = i + 1;
            break;
        }
    }
    return {target, target.first(key_length)};
}

// The places where the key begins in `hay`, from left to right, a block of
// places at a time. Sifting a block keeps the places that hold the key's
// last byte and its first three bytes (as many as it has); only a key
// longer than four bytes is then compared in full, and only there. The
// places left in the block of the last place found are kept, so that the
// search that goes on after it does not sift the block again: with dense
// occurrences, one block gives several.
//
// It reads no byte outside `hay`, however far a search is told to look.
class key_finder {
public:
    static constexpr std::size_t block_places = 64;

    key_finder(std::span<const unsigned char> hay, std::span<const unsigned char> key)
        : hay_(hay.data()), key_(key), places_(hay.size() >= key.size() ? hay.size() - key.size() + 1 : 0) {
#if defined(__SSE2__)
        first_ = broadcast(0);
        second_ = broadcast(1);
        third_ = broadcast(2);
        last_ = broadcast(key.size() - 1);
#endif
        candidates_ = sift(0);
    }

    // The first place p >= from with the whole key within [p, end), or
    // `end` when there is none. `from` never goes back from one call to the
    // next; end <= hay.size().
    std::size_t find(std::size_t from, std::size_t end) {
        const std::size_t length = key_.size();
        if (end < from + length) return end;
        const std::size_t places_end = end - length + 1;  // where the key can begin
        std::size_t at = block_;
        std::size_t skipped = from - at;
        std::uint64_t left = skipped < block_places ? candidates_ & (~std::uint64_t{0} << skipped) : 0;
        for (;;) {
            while (left == 0) {
                at = std::max(at + block_places, from);
                if (at >= places_end) return end;
                left = sift(at);
            }
            std::size_t place = at + static_cast<std::size_t>(std::countr_zero(left));
            if (place >= places_end) return end;
            if (rest_at(place)) {
                // Kept only with a place found: the next search starts after
                // it, so within this block or after it.
                block_ = at;
                candidates_ = left;
                return place;
            }
            left &= left - 1;
        }
    }

private:
    static constexpr std::size_t sifted_front = 3;  // the first bytes that sifting compares

    // The candidates among the places from `at` on, at most a block of them
    // (bit i for place at + i).
    std::uint64_t sift(std::size_t at) const {
        const std::size_t length = key_.size();
        const unsigned char* h = hay_ + at;
#if defined(__SSE2__)
        if (at + block_places <= places_) {
            std::uint64_t candidates = sift_bytes(h, first_, h + length - 1, last_);
            // Most blocks of a rare key end here; the next two bytes thin
            // out the candidates of a short common one before any of them
            // is looked at.
            if (candidates != 0 && length > 2) candidates &= sift_byte(h + 1, second_);
            if (candidates != 0 && length > 3) candidates &= sift_byte(h + 2, third_);
            return candidates;
        }
#endif
        // The last places of the hay, fewer than a block (or no vectors).
        const std::size_t count = at < places_ ? std::min(places_ - at, block_places) : 0;
        const std::size_t front = std::min(sifted_front, length);
        std::uint64_t candidates = 0;
        for (std::size_t i = 0; i < count; ++i) {
            bool maybe = h[i + length - 1] == key_.back();
            for (std::size_t j = 0; j < front; ++j) maybe = maybe && h[i + j] == key_[j];
            candidates |= std::uint64_t{maybe} << i;
        }
        return candidates;
    }

    // Whether the key is at a candidate: the bytes that sifting left out.
    bool rest_at(std::size_t place) const {
        const unsigned char* at = hay_ + place;
        for (std::size_t i = sifted_front; i + 1 < key_.size(); ++i) {
            if (at[i] != key_[i]) return false;
        }
        return true;
    }

#if defined(__SSE2__)
    __m128i broadcast(std::size_t i) const {
        return _mm_set1_epi8(static_cast<char>(key_[std::min(i, key_.size() - 1)]));
    }

    // Bit i: a[i] equals the byte of `x` and b[i] that of `y`, for the 64
    // places of a block.
    static std::uint64_t sift_bytes(const unsigned char* a, __m128i x, const unsigned char* b, __m128i y) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < block_places; i += 16) {
            __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            __m128i both = _mm_and_si128(_mm_cmpeq_epi8(at_a, x), _mm_cmpeq_epi8(at_b, y));
            bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(both))} << i;
        }
        return bits;
    }

    // Bit i: a[i] equals the byte of `x`.
    static std::uint64_t sift_byte(const unsigned char* a, __m128i x) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < block_places; i += 16) {
            __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(at_a, x)))} << i;
        }
        return bits;
    }

    __m128i first_, second_, third_, last_;
#endif
    const unsigned char* hay_;
    std::span<const unsigned char> key_;
    std::size_t places_;  // where the key can begin in the hay
    std::size_t block_ = 0;  // the block whose candidates are kept
    std::uint64_t candidates_ = 0;
};

#if defined(__SSE2__)
// Every place of a block of 64 where a key that is the whole target (its
// first byte does not come again) occurs, with no branch on what the block
// holds: bit i is set where the key's first three bytes (as many as it has)
// and its last byte are at h + i, and for a key of up to four bytes that is
// the key. A longer key is compared in full at each bit by key_at().
class block_sieve {
public:
    explicit block_sieve(std::span<const unsigned char> key)
        : key_(key),
          second_(std::min<std::size_t>(1, key.size() - 1)),
          third_(std::min<std::size_t>(2, key.size() - 1)),
          last_(key.size() - 1),
          first_byte_(_mm_set1_epi8(static_cast<char>(key[0]))),
          second_byte_(_mm_set1_epi8(static_cast<char>(key[second_]))),
          third_byte_(_mm_set1_epi8(static_cast<char>(key[third_]))),
          last_byte_(_mm_set1_epi8(static_cast<char>(key[last_]))) {}

    // Reads h[0] to h[63 + key.size() - 1].
    std::uint64_t sift(const unsigned char* h) const {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 64; i += 16) {
            __m128i a = _mm_cmpeq_epi8(load(h + i), first_byte_);
            __m128i b = _mm_cmpeq_epi8(load(h + second_ + i), second_byte_);
            __m128i c = _mm_cmpeq_epi8(load(h + third_ + i), third_byte_);
            __m128i d = _mm_cmpeq_epi8(load(h + last_ + i), last_byte_);
            __m128i all = _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d));
            bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(all))} << i;
        }
        return bits;
    }

    // Whether the key is at `at`, a place that sift() kept.
    bool key_at(const unsigned char* at) const {
        return key_.size() <= 4 || std::memcmp(at + 3, key_.data() + 3, key_.size() - 4) == 0;
    }

private:
    static __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

    std::span<const unsigned char> key_;
    std::size_t second_, third_, last_;
    __m128i first_byte_, second_byte_, third_byte_, last_byte_;
};
#endif

// The first place from `from` on where the window stops repeating itself
// `step` bytes on (window[x] != window[x - step]), or the window's end;
// from >= step.
inline std::size_t end_of_repeat(std::span<const unsigned char> window, std::size_t from, std::size_t step) {
    const unsigned char* w = window.data();
    std::size_t x = from;
#if defined(__SSE2__)
    auto same_at = [w, step](std::size_t at) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + at));
        __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + at - step));
        return _mm_cmpeq_epi8(here, before);
    };
    // Long repeats a block of 64 at a time, then 16 at a time.
    for (; x + 64 <= window.size(); x += 64) {
        __m128i s0 = same_at(x), s1 = same_at(x + 16), s2 = same_at(x + 32), s3 = same_at(x + 48);
        __m128i all = _mm_and_si128(_mm_and_si128(s0, s1), _mm_and_si128(s2, s3));
        if (_mm_movemask_epi8(all) != 0xffff) break;
    }
    for (; x + 16 <= window.size(); x += 16) {
        auto same = static_cast<unsigned>(_mm_movemask_epi8(same_at(x)));
        if (same != 0xffff) return x + static_cast<std::size_t>(std::countr_one(same));
    }
#endif
    while (x < window.size() && w[x] == w[x - step]) ++x;
    return x;
}

}  // namespace tvx::engine::detail
