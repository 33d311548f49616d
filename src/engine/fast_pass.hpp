// The pass over a file, fast: it gives the same bytes, counts, events and
// failures as the matching rule (matching_rule.hpp), but hands runs that
// the rule would copy unchanged to the work stream in one piece.
//
// Why the two are equal. The fast pass relies on two promises of the sink
// (pass.hpp):
//   (1) a bulk write fails at the byte where byte writes would fail, with
//       the same errno;
//   (2) within its room(), no write fails at all.
// And it looks ahead only while nothing is held, where the rule's state is
// just its position in the input. From such a point:
//  - Without a room, the bytes before the next first byte of the target
//    are bytes that the rule writes one by one with nothing held, so all
//    of one failure kind (a plain write). By (1) one bulk write of them
//    fails where the first of those byte writes would, with the same errno
//    and the same kind: the same outcome.
//  - With a room, scan_unchanged() follows the rule up to the end of the
//    window (cut at the room): it finds the stretch the rule copies
//    unchanged before its next occurrence, or before the first place where
//    the window's end cuts off a partial match. The rule writes the bytes
//    of that stretch as plain bytes, held bytes or bytes after held bytes,
//    which differ only in the failure they would report; by (2) none of
//    these writes can fail, so one bulk write gives the same bytes and the
//    same outcome. At the end of the stretch the rule holds nothing again.
//  - An occurrence found in bulk takes the same steps as the rule's
//    (on_occurrence: the event, the first change, the replacement, the
//    count, the announcement), with the replacement in one piece, which by
//    (1) fails where the byte writes would, as a put_a_string failure both
//    ways.
//  - Everything else (a partial match at the edge of the input buffer or
//    of the room, the byte that makes the sink write its buffer out, the
//    end of the input) is one byte by the rule itself, step().
// The events see the output as the rule would show it: every bulk stretch
// is written before the occurrence that follows it is reported.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/key_search.hpp"
#include "engine/matching_rule.hpp"
#include "engine/pass.hpp"

namespace tvx::engine {

namespace detail {

// The sink's room (promise 2); none for a sink that cannot tell.
template <byte_sink Sink>
std::size_t room_of(const Sink& out) {
    if constexpr (requires { { out.room() } -> std::convertible_to<std::size_t>; }) {
        return out.room();
    } else {
        return 0;
    }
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

// Copies `in` to `out` with every occurrence of the rule's target replaced
// (or dropped in delete mode); the result tells the count and where the
// pass stopped, if it did.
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
