// Finding where an occurrence can begin, sixteen places at a time: the
// target's key, the first place it occurs, and how far the input repeats
// itself.
#pragma once

#include <bit>
#include <cstddef>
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

// Whether the key is at `at` once its first and last bytes are known to be.
inline bool key_at(const unsigned char* at, std::span<const unsigned char> key) {
    for (std::size_t i = 1; i + 1 < key.size(); ++i) {
        if (at[i] != key[i]) return false;
    }
    return true;
}

// The first place in `hay` where `key` begins, or hay.size().
inline std::size_t find_key(std::span<const unsigned char> hay, std::span<const unsigned char> key) {
    const std::size_t length = key.size();
    if (hay.size() < length) return hay.size();
    const unsigned char* h = hay.data();
    const std::size_t places = hay.size() - length + 1;  // where the key can begin
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen places at a time: only a place that holds the key's first
    // byte and, length - 1 bytes on, its last byte is compared in full.
    const __m128i first = _mm_set1_epi8(static_cast<char>(key.front()));
    const __m128i last = _mm_set1_epi8(static_cast<char>(key.back()));
    for (; i + 16 <= places; i += 16) {
        __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + length - 1));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last))));
        while (candidates != 0) {
            std::size_t at = i + static_cast<std::size_t>(std::countr_zero(candidates));
            if (key_at(h + at, key)) return at;
            candidates &= candidates - 1;
        }
    }
#endif
    for (; i < places; ++i) {
        if (h[i] == key.front() && h[i + length - 1] == key.back() && key_at(h + i, key)) return i;
    }
    return hay.size();
}

// The first place from `from` on where the window stops repeating itself
// `step` bytes on (window[x] != window[x - step]), or the window's end.
inline std::size_t end_of_repeat(std::span<const unsigned char> window, std::size_t from, std::size_t step) {
    const unsigned char* w = window.data();
    std::size_t x = from;
#if defined(__SSE2__)
    for (; x + 16 <= window.size(); x += 16) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + x));
        __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + x - step));
        auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)));
        if (same != 0xffff) return x + static_cast<std::size_t>(std::countr_one(same));
    }
#endif
    while (x < window.size() && w[x] == w[x - step]) ++x;
    return x;
}

}  // namespace tvx::engine::detail
