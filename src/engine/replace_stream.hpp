// One forward pass over a file: every occurrence of the target is replaced
// (or dropped in delete mode) and counted, left to right, without overlap,
// with one byte of push-back.
//
// Two engines give the same bytes, counts, events and failures: the
// byte-at-a-time reference, which is the matching rule written out, and
// the fast path, which hands runs that cannot begin an occurrence to the
// work stream in one piece.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvx::engine {

// Where a pass stopped before the end of the input.
enum class failure {
    none,
    plain_write,        // a byte read with nothing held (or the unchanged prefix)
    write_after_hold,   // the mismatching byte after the held bytes were written
    held_at_end,        // a held byte at the end of the input
    put_a_string,       // the held bytes at a mismatch, or the replacement
    read,               // a read that failed before the end of the file
};

struct pass_result {
    std::uint64_t match_count = 0;
    failure stopped = failure::none;
    int error = 0;  // errno of the failed operation
};

// What a pass searches for and writes. `target` is never empty.
struct replacement_rule {
    std::string_view target;
    std::string_view replacement;
    bool delete_mode = false;
};

// A byte source: get() yields 0..255 or a negative end of input; unget()
// pushes back the byte just read; available()/consume() give bulk access;
// error() is the errno of a failed read.
template <class S>
concept byte_source = requires(S s, std::size_t n) {
    { s.get() } -> std::same_as<int>;
    s.unget();
    { s.available() } -> std::convertible_to<std::span<const unsigned char>>;
    s.consume(n);
    { s.error() } -> std::same_as<int>;
};

// A byte sink: put()/write() append and return 0 or errno; start_changes()
// is told once the output differs from the input. A bulk write fails at
// the byte where byte writes would fail, with the same errno.
//
// A sink may also offer room(): how many more bytes it is sure to take
// without a failure. The fast path writes bytes of different kinds in one
// piece only within that room; a sink without it gets one run per kind.
template <class S>
concept byte_sink = requires(S s, unsigned char c, std::span<const unsigned char> run) {
    { s.put(c) } -> std::same_as<int>;
    { s.write(run) } -> std::same_as<int>;
    { s.start_changes() } -> std::same_as<int>;
};

// Told of every completed occurrence before its replacement is written,
// and once per file right after its first occurrence.
template <class E>
concept occurrence_events = requires(E e) {
    e.occurrence_found();
    e.announce();
};

namespace detail {

inline std::span<const unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace detail

// Writes `bytes` one byte write each; the first failure is returned.
template <byte_sink Sink>
int put_a_string(std::span<const unsigned char> bytes, Sink& out) {
    for (unsigned char c : bytes) {
        if (int error = out.put(c)) return error;
    }
    return 0;
}

namespace detail {

// How the replacement reaches the sink: a bulk write fails at the same
// byte as byte writes, so both give the same outcome.
enum class replacement_writes { byte_by_byte, in_one_piece };

// An occurrence is complete: the steps in the order the output shows them.
template <byte_sink Sink, occurrence_events Events>
pass_result on_occurrence(const replacement_rule& rule, Sink& out, Events& events,
                          std::uint64_t& match_count,
                          replacement_writes how = replacement_writes::byte_by_byte) {
    events.occurrence_found();
    if (int error = out.start_changes()) return {match_count, failure::plain_write, error};
    if (!rule.delete_mode) {
        auto replacement = bytes_of(rule.replacement);
        int error = how == replacement_writes::in_one_piece ? out.write(replacement)
                                                            : put_a_string(replacement, out);
        if (error != 0) return {match_count, failure::put_a_string, error};
    }
    if (++match_count == 1) events.announce();
    return {};
}

// One byte c read while `hold` bytes of the target are held. Returns a
// failure, or none to go on; `hold` and `match_count` are updated.
template <byte_source Source, byte_sink Sink, occurrence_events Events>
pass_result step(int c, const replacement_rule& rule, Source& in, Sink& out, Events& events,
                 std::size_t& hold, std::uint64_t& match_count) {
    auto target = bytes_of(rule.target);
    if (static_cast<unsigned char>(c) == target[hold]) {
        if (++hold < target.size()) return {};
        hold = 0;
        return on_occurrence(rule, out, events, match_count);
    }
    if (hold == 0) {
        if (int error = out.put(static_cast<unsigned char>(c))) {
            return {match_count, failure::plain_write, error};
        }
        return {};
    }
    // The held bytes always equal the start of the target, so they are
    // written from it. The pass never backs up into them: only the
    // mismatching byte is looked at again, as a possible first byte.
    std::size_t held = hold;
    hold = 0;
    if (int error = put_a_string(target.first(held), out)) {
        return {match_count, failure::put_a_string, error};
    }
    if (static_cast<unsigned char>(c) == target[0]) {
        in.unget();
        return {};
    }
    if (int error = out.put(static_cast<unsigned char>(c))) {
        return {match_count, failure::write_after_hold, error};
    }
    return {};
}

// End of the input with `hold` bytes held.
template <byte_source Source, byte_sink Sink>
pass_result at_end(const replacement_rule& rule, Source& in, Sink& out, std::size_t hold,
                   std::uint64_t match_count) {
    // A failed read is not the end: nothing more is written.
    if (int error = in.error()) return {match_count, failure::read, error};
    auto held = bytes_of(rule.target).first(hold);
    for (unsigned char c : held) {
        if (int error = out.put(c)) return {match_count, failure::held_at_end, error};
    }
    return {match_count, failure::none, 0};
}

}  // namespace detail

// The matching rule, one byte at a time: the reference for the fast path.
template <byte_source Source, byte_sink Sink, occurrence_events Events>
pass_result replace_stream_bytewise(Source& in, Sink& out, const replacement_rule& rule,
                                    Events& events) {
    std::size_t hold = 0;
    std::uint64_t match_count = 0;
    for (;;) {
        int c = in.get();
        if (c < 0) return detail::at_end(rule, in, out, hold, match_count);
        pass_result r = detail::step(c, rule, in, out, events, hold, match_count);
        if (r.stopped != failure::none) return r;
    }
}

namespace detail {

// The sink's room (see byte_sink); none for a sink that cannot tell.
template <byte_sink Sink>
std::size_t room_of(const Sink& out) {
    if constexpr (requires { { out.room() } -> std::convertible_to<std::size_t>; }) {
        return out.room();
    } else {
        return 0;
    }
}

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

// What the rule does with the start of a window, from a point where
// nothing is held: it copies `length` bytes unchanged and then holds
// nothing again; an occurrence begins right there when `occurrence` is set.
struct unchanged_stretch {
    std::size_t length;
    bool occurrence;
};

// Looks no further than the window: where a partial match reaches its end,
// the stretch ends before that match (possibly at length 0) and the byte
// path decides.
inline unchanged_stretch scan_unchanged(std::span<const unsigned char> window, const target_shape& shape) {
    const auto target = shape.target;
    const unsigned char first = target.front();
    const std::size_t end = window.size();
    std::size_t from = 0;  // nothing is held here
    for (;;) {
        std::size_t at = from + find_key(window.subspan(from), shape.key);
        if (at == end) {
            // No key ahead: only the last key.size() - 1 bytes can hold a
            // partial match that the window's end cuts off, and it begins at
            // a first byte; at any first byte the rule holds nothing.
            std::size_t tail = std::min(end - from, shape.key.size() - 1);
            const void* held = tail > 0 ? std::memchr(window.data() + end - tail, first, tail) : nullptr;
            std::size_t length =
                held ? static_cast<std::size_t>(static_cast<const unsigned char*>(held) - window.data()) : end;
            return {length, false};
        }
        // A target that is its own key has been found whole.
        if (shape.key.size() == target.size()) return {at, true};
        // A first byte with nothing held: the rule, one partial match at a
        // time, for as long as each one fails on a first byte.
        for (;;) {
            std::size_t matched = 1;
            while (matched < target.size() && at + matched < end && window[at + matched] == target[matched]) {
                ++matched;
            }
            if (matched == target.size()) return {at, true};
            if (at + matched == end) return {at, false};
            std::size_t mismatch = at + matched;
            if (window[mismatch] != first) {
                // The held bytes and the mismatching byte are written.
                from = mismatch + 1;
                break;
            }
            // The held bytes are written; the first byte is pushed back and
            // begins the next partial match, `matched` bytes on. A partial
            // match decides on the matched + 1 bytes it compares, so while
            // the input repeats itself `matched` bytes on, each next one
            // matches as much and fails on a first byte too: the rule goes
            // on in steps of `matched` up to the first partial match whose
            // bytes reach past the repeat. (Runs of one byte against a
            // target like "aab" go at memory speed this way.)
            std::size_t repeat_end = end_of_repeat(window, mismatch, matched);
            std::size_t steps = std::max<std::size_t>(1, (repeat_end - at - 1) / matched);
            at += steps * matched;
        }
    }
}

}  // namespace detail

// The same pass, fast. While nothing is held, the pass looks ahead in the
// input buffer instead of reading byte by byte:
//  - the bytes before the next first byte of the target are plain bytes,
//    all of one kind, and go to the work stream as one run;
//  - where the sink can take them with no write able to fail (its room),
//    the bytes the matching rule would copy unchanged up to its next
//    occurrence go out as one run too, even though the rule would write
//    some of them as held bytes or after held bytes: a write that cannot
//    fail cannot tell the kinds apart.
// Everything else (a partial match at the edge of the buffer or of the
// room, the byte that makes the sink write its buffer out, the end of the
// input) goes through the byte path, step() above.
template <byte_source Source, byte_sink Sink, occurrence_events Events>
pass_result replace_stream(Source& in, Sink& out, const replacement_rule& rule, Events& events) {
    const detail::target_shape shape = detail::shape_of(detail::bytes_of(rule.target));
    const unsigned char first = shape.target.front();
    std::size_t hold = 0;
    std::uint64_t match_count = 0;
    for (;;) {
        if (hold == 0) {
            std::span<const unsigned char> ahead = in.available();
            if (ahead.empty()) return detail::at_end(rule, in, out, hold, match_count);
            std::size_t room = detail::room_of(out);
            if (room == 0) {
                const void* found = std::memchr(ahead.data(), first, ahead.size());
                std::size_t run = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) -
                                                                   ahead.data())
                                        : ahead.size();
                if (run > 0) {
                    in.consume(run);
                    if (int error = out.write(ahead.first(run))) {
                        return {match_count, failure::plain_write, error};
                    }
                    continue;
                }
            } else {
                std::span<const unsigned char> window = ahead.first(std::min(ahead.size(), room));
                detail::unchanged_stretch stretch = detail::scan_unchanged(window, shape);
                if (stretch.length > 0) {
                    in.consume(stretch.length);
                    // Within the room: this write cannot fail.
                    if (int error = out.write(window.first(stretch.length))) {
                        return {match_count, failure::plain_write, error};
                    }
                }
                if (stretch.occurrence) {
                    in.consume(shape.target.size());
                    pass_result r = detail::on_occurrence(rule, out, events, match_count,
                                                          detail::replacement_writes::in_one_piece);
                    if (r.stopped != failure::none) return r;
                    continue;
                }
                if (stretch.length > 0) continue;
            }
            // Nothing could be decided in bulk here: one byte by the rule.
        }
        int c = in.get();
        if (c < 0) return detail::at_end(rule, in, out, hold, match_count);
        pass_result r = detail::step(c, rule, in, out, events, hold, match_count);
        if (r.stopped != failure::none) return r;
    }
}

}  // namespace tvx::engine
