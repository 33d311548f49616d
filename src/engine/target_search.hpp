// Finding where the target occurs, a block of places at a time: the next
// place of the whole target in a window of the input, and the places of a
// block of 64 for the in-place branch.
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

#include "engine/target_borders.hpp"

namespace tvx::engine::detail {

// The places where the target begins in `hay`, from left to right, a block
// of places at a time. Sifting a block keeps the places that hold the
// target's first three bytes (as many as it has) and its probe byte; only
// a target longer than four bytes is then compared in full, and only there.
// The probe is the last byte, unless that is the first byte again: then it
// is the last byte from the fourth on that differs from the first, if one
// does. So a run of the first byte ("\0\0\0\0\x01\0\0\0" in a stretch of
// zero bytes, "aaaab" in a run of "a") holds no candidate at all.
// The places left in the block are kept, so that the search that goes on
// after a place does not sift the block again: with dense occurrences, one
// block gives several.
//
// A comparison that fails after k matching bytes goes on from the byte that
// failed, along the target's borders (as the matching rule does), up to the
// place where no partial match is left: every place before it that could
// hold the target is one of those borders, so no place is compared again
// and the search takes time in proportion to the input, whatever the
// target and the input.
//
// It reads no byte outside `hay`, however far a search is told to look.
class target_finder {
public:
    static constexpr std::size_t block_places = 64;

    target_finder(std::span<const unsigned char> hay, std::span<const unsigned char> target,
                  const target_borders& borders)
        : hay_(hay.data()),
          target_(target),
          borders_(borders),
          probe_(probe_of(target)),
          places_(hay.size() >= target.size() ? hay.size() - target.size() + 1 : 0) {
#if defined(__SSE2__)
        first_ = broadcast(0);
        second_ = broadcast(1);
        third_ = broadcast(2);
        probe_byte_ = broadcast(probe_);
#endif
        candidates_ = sift(0);
    }

    // The first place p >= from with the whole target within [p, end), or
    // `end` when there is none. `from` never goes back from one call to the
    // next; end <= hay.size().
    std::size_t find(std::size_t from, std::size_t end) {
        const std::size_t length = target_.size();
        if (end < from + length) return end;
        const std::size_t places_end = end - length + 1;  // where the target can begin
        for (;;) {
            std::size_t place = next_candidate(from, places_end);
            if (place == places_end) return end;
            std::size_t matched = matched_at(place);
            if (matched == length) return place;
            // The bytes at place + matched and on, as the rule takes them
            // after a partial match of `matched` bytes fails there: a place
            // that could still hold the target is `held` bytes back.
            std::size_t at = place + matched;
            std::size_t held = borders_.after(matched, hay_[at++]);
            while (held > 0) {
                if (at - held >= places_end) return end;
                held = borders_.after(held, hay_[at++]);
                if (held == length) return at - length;
            }
            from = at;
        }
    }

private:
    static constexpr std::size_t sifted_front = 3;  // the first bytes that sifting compares

    static std::size_t probe_of(std::span<const unsigned char> target) {
        const std::size_t last = target.size() - 1;
        if (target[last] != target[0]) return last;
        for (std::size_t i = last; i > sifted_front; --i) {
            if (target[i - 1] != target[0]) return i - 1;
        }
        return last;
    }

    // The first place in [from, places_end) that sifting keeps, or
    // places_end. The block and its candidates are kept in locals while
    // blocks are sifted (a store to a member could alias the hay's bytes),
    // and the last block sifted is kept for the next call.
    std::size_t next_candidate(std::size_t from, std::size_t places_end) {
        std::size_t block = block_;
        std::uint64_t left = 0;
        if (from < block + block_places) {
            left = candidates_ & (~std::uint64_t{0} << (from - block));
        } else {
            block = from;
            left = sift(block);
        }
        while (left == 0) {
            if (block + block_places >= places_end) {
                block_ = block;
                candidates_ = 0;
                return places_end;
            }
            block += block_places;
#if defined(__SSE2__)
            block = skip_blocks(block, std::min(places_end, places_ + 1));
#endif
            left = sift(block);
        }
        block_ = block;
        candidates_ = left;
        return std::min(block + static_cast<std::size_t>(std::countr_zero(left)), places_end);
    }

    // How many bytes of the target match at a place that sifting kept: all
    // of them, or the place of the first byte that differs. Sifting has
    // compared the first three and the probe, which the loop compares
    // again where it lies inside (a probe that is not the last byte).
    std::size_t matched_at(std::size_t place) const {
        const unsigned char* at = hay_ + place;
        const std::size_t last = target_.size() - 1;
        for (std::size_t i = sifted_front; i < last; ++i) {
            if (at[i] != target_[i]) return i;
        }
        if (probe_ != last && at[last] != target_[last]) return last;
        return target_.size();
    }

    // The candidates among the places from `at` on, at most a block of them
    // (bit i for place at + i).
    std::uint64_t sift(std::size_t at) const {
        const std::size_t length = target_.size();
        const unsigned char* h = hay_ + at;
#if defined(__SSE2__)
        if (at + block_places <= places_) {
            std::uint64_t candidates = sift_bytes(h, first_, h + probe_, probe_byte_);
            // Most blocks of a rare target end here; the next two bytes thin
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
            bool maybe = h[i + probe_] == target_[probe_];
            for (std::size_t j = 0; j < front; ++j) maybe = maybe && h[i + j] == target_[j];
            candidates |= std::uint64_t{maybe} << i;
        }
        return candidates;
    }

#if defined(__SSE2__)
    __m128i broadcast(std::size_t i) const {
        return _mm_set1_epi8(static_cast<char>(target_[std::min(i, target_.size() - 1)]));
    }

    // From `block` on, the first block of 64 places that has one with the
    // target's first byte and its probe, or the first one that does not end
    // before `limit`: the long stretches between occurrences of a rare
    // target, at one test a block. While the probe byte proves rare, a
    // block is first looked at for the probe byte alone, half the test;
    // once that has let through a few blocks that hold no place, the whole
    // test is made at once (text where the probe byte is common). Whatever
    // the loops need is in locals (in registers), so that each loop is only
    // its loads and compares.
    std::size_t skip_blocks(std::size_t block, std::size_t limit) {
        const unsigned char* h = hay_ + block;
        const unsigned char* const end = hay_ + limit;
        const std::size_t probe = probe_;
        const __m128i first_byte = first_;
        const __m128i probe_byte = probe_byte_;
        auto has_probe = [&] {
            __m128i any = _mm_setzero_si128();
            for (std::size_t i = 0; i < block_places; i += 16) {
                __m128i at_probe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + probe + i));
                any = _mm_or_si128(any, _mm_cmpeq_epi8(at_probe, probe_byte));
            }
            return _mm_movemask_epi8(any) != 0;
        };
        auto has_place = [&] {
            __m128i any = _mm_setzero_si128();
            for (std::size_t i = 0; i < block_places; i += 16) {
                __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
                __m128i at_probe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + probe + i));
                any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(at_first, first_byte),
                                                      _mm_cmpeq_epi8(at_probe, probe_byte)));
            }
            return _mm_movemask_epi8(any) != 0;
        };
        std::size_t probe_hits_left = probe_hits_left_;
        for (; probe_hits_left > 0 && h + block_places < end; h += block_places) {
            if (!has_probe()) continue;
            if (has_place()) break;
            --probe_hits_left;
        }
        probe_hits_left_ = probe_hits_left;
        if (probe_hits_left == 0) {
            for (; h + block_places < end; h += block_places) {
                if (has_place()) break;
            }
        }
        return static_cast<std::size_t>(h - hay_);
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

    __m128i first_, second_, third_, probe_byte_;
#endif
    const unsigned char* hay_;
    std::span<const unsigned char> target_;
    const target_borders& borders_;
    std::size_t probe_;      // the place in the target of the byte sifted with the first three
    std::size_t places_;     // where the target can begin in the hay
    std::size_t block_ = 0;  // the first place of the block whose candidates are kept
    std::size_t probe_hits_left_ = 8;  // blocks the probe byte alone may let through in vain
    std::uint64_t candidates_ = 0;
};

#if defined(__SSE2__)
// Every place of a block of 64 where the target occurs, with no branch on
// what the block holds: bit i is set where the target's first three bytes
// (as many as it has) and its last byte are at h + i, and for a target of
// up to four bytes that is the target. A longer target is compared in full
// at each bit by target_at().
class block_sieve {
public:
    explicit block_sieve(std::span<const unsigned char> target)
        : target_(target),
          last_(target.size() - 1),
          first_byte_(_mm_set1_epi8(static_cast<char>(target[0]))),
          second_byte_(_mm_set1_epi8(static_cast<char>(target[std::min<std::size_t>(1, last_)]))),
          third_byte_(_mm_set1_epi8(static_cast<char>(target[std::min<std::size_t>(2, last_)]))),
          last_byte_(_mm_set1_epi8(static_cast<char>(target[last_]))) {}

    // Reads h[0] to h[63 + target.size() - 1].
    std::uint64_t sift(const unsigned char* h) const {
        return last_ >= 2 ? sift_places<true>(h) : sift_places<false>(h);
    }

    // Whether the target is at `at`, a place that sift() kept.
    bool target_at(const unsigned char* at) const {
        return target_.size() <= 4 || std::memcmp(at + 3, target_.data() + 3, target_.size() - 4) == 0;
    }

private:
    static __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

    // The second and third bytes sit at fixed places, so that they cost no
    // register; a target of one or two bytes has only its first and last.
    template <bool three_or_more>
    std::uint64_t sift_places(const unsigned char* h) const {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 64; i += 16) {
            __m128i all = _mm_and_si128(_mm_cmpeq_epi8(load(h + i), first_byte_),
                                        _mm_cmpeq_epi8(load(h + last_ + i), last_byte_));
            if constexpr (three_or_more) {
                all = _mm_and_si128(all, _mm_and_si128(_mm_cmpeq_epi8(load(h + 1 + i), second_byte_),
                                                       _mm_cmpeq_epi8(load(h + 2 + i), third_byte_)));
            }
            bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(all))} << i;
        }
        return bits;
    }

    std::span<const unsigned char> target_;
    std::size_t last_;
    __m128i first_byte_, second_byte_, third_byte_, last_byte_;
};
#endif

}  // namespace tvx::engine::detail
