// The pass over a file, fast: it gives the same bytes, counts, events and
// failures as the matching rule (matching_rule.hpp), but hands runs that
// the rule would copy unchanged to the work stream in one piece, and goes
// from occurrence to occurrence without leaving its bulk branch; for a
// target that is its own key it writes straight into the work stream's
// free buffer space, a block of 64 places at a time.
//
// Why the two are equal. The fast pass relies on two promises of the sink
// (pass.hpp):
//   (1) a bulk write fails at the byte where byte writes would fail, with
//       the same errno;
//   (2) within its room(), no write fails at all;
// and, for the in-place branch, on what a sink with free space promises:
//   (3) bytes written to its free_space() and committed are the output a
//       write() of them gives, and free_space() is never longer than the
//       room, so by (2) no commit fails; bytes written there and not
//       committed are no output.
// And it looks ahead only while nothing is held, where the rule's state is
// just its position in the input. From such a point:
//  - Without a room, the bytes before the next first byte of the target
//    are bytes that the rule writes one by one with nothing held, so all
//    of one failure kind (a plain write). By (1) one bulk write of them
//    fails where the first of those byte writes would, with the same errno
//    and the same kind: the same outcome.
//  - With a room, copy_in_bulk() follows the rule through the input read
//    so far, a stretch at a time. A stretch begins where nothing is held
//    and is decided within a window that ends where the room the sink
//    tells at that point ends, or where the input read so far does. It is
//    what the rule copies unchanged before its next occurrence: the next
//    place of the target's key (key_search.hpp; no place is skipped that
//    holds the key), and for a target longer than its key the partial
//    matches that the rule goes through from there
//    (follow_partial_matches()). With no occurrence in the window, it ends
//    before the first place where the window's end cuts off a partial
//    match (end_without_key()). The rule writes the bytes of a stretch as
//    plain bytes, held bytes or bytes after held bytes, which differ only
//    in the failure they would report; the window keeps them within the
//    room, where by (2) none of these writes can fail, so one bulk write
//    gives the same bytes and the same outcome. At the end of a stretch the
//    rule holds nothing again. After an occurrence the sink is asked for
//    its room again, for the next stretch; the bulk branch is left at a
//    stretch without an occurrence, at the end of the input read so far,
//    when the sink has no room, or for the in-place branch (below).
//  - An occurrence found in bulk takes the same steps as the rule's
//    (on_occurrence: the event, the first change, the replacement, the
//    count, the announcement), with the replacement in one piece, which by
//    (1) fails where the byte writes would, as a put_a_string failure both
//    ways; no room is needed for it.
//  - The in-place branch, replace_in_place(), is taken from such a point
//    for a target that is its own key (the key is the whole target: its
//    first byte does not come again before its last byte). From a point
//    where nothing is held, the rule copies everything before the next
//    place of the key, holds nothing there, and then matches the whole
//    target: every place of the target at or after the end of the last
//    occurrence is, the first of them, the next occurrence, and a place
//    before that end overlaps the last occurrence ("aba" in "ababa") and
//    is none. The branch sifts each block of 64 places (block_sieve: the
//    first three bytes and the last, then the rest of a longer target
//    compared in full, so it keeps exactly the places of the target), and
//    takes them from left to right, skipping those before the end of the
//    last occurrence. The stretch before each occurrence begins at or
//    after the block's start, so one 64-byte copy holds it; the bytes it
//    copies past the stretch, and those of the replacement's 16-byte
//    store past the replacement, land in free space not yet committed and
//    are written over by what comes next. Each stretch is committed before
//    its occurrence is reported, then the occurrence takes the rule's
//    steps (the event, the first change, the replacement, the count, the
//    announcement); by (3) and a margin of free space kept before each
//    block and each occurrence, none of these writes can fail, as none of
//    the rule's writes of the same bytes could. The branch reads no input
//    byte past `ahead` (each block is taken only while its reach, the
//    sifting and the copy of its rest after an occurrence at its last
//    place, lies within it). It stops at the block where the input read
//    so far or the free space ends, or at an occurrence for which the
//    free space ends; the stretch after the last occurrence holds no
//    place of the target, and it is committed up to end_without_key(),
//    where the rule holds nothing again, so the rest goes on from a point
//    where nothing is held. (Committing further could be wrong: a failure
//    after it would be reported as a plain write where the rule, still
//    holding bytes, reports another kind.) The copy_in_bulk() branch
//    leaves after an occurrence when the sink's free space has become
//    large enough for this branch (the work stream's, at the first
//    change), and the in-place branch is tried first from then on.
//  - Everything else (a partial match at the edge of the input buffer or
//    of the room, the byte that makes the sink write its buffer out, the
//    end of the input) is one byte by the rule itself, step().
// The events see the output as the rule would show it: every stretch is
// written before the occurrence that ends it is reported, and each
// replacement right after its report.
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

// Where the rule gets to from a first byte at which nothing is held (the
// key's place), one partial match at a time, for as long as each one
// fails on a first byte, looking no further than `end`.
struct partial_matches {
    enum { occurrence, nothing_held, cut_off } outcome;
    // occurrence: where it begins; nothing_held: the place after the
    // mismatching byte, where the rule holds nothing again, everything
    // before it written unchanged; cut_off: where the partial match begins
    // that the window's end cuts off.
    std::size_t place;
};

inline partial_matches follow_partial_matches(std::span<const unsigned char> hay, std::size_t at, std::size_t end,
                                              std::span<const unsigned char> target) {
    const unsigned char first = target.front();
    for (;;) {
        std::size_t matched = 1;
        while (matched < target.size() && at + matched < end && hay[at + matched] == target[matched]) {
            ++matched;
        }
        if (matched == target.size()) return {partial_matches::occurrence, at};
        if (at + matched == end) return {partial_matches::cut_off, at};
        std::size_t mismatch = at + matched;
        // The held bytes and the mismatching byte are written.
        if (hay[mismatch] != first) return {partial_matches::nothing_held, mismatch + 1};
        // The held bytes are written; the first byte is pushed back and
        // begins the next partial match, `matched` bytes on. A partial
        // match decides on the matched + 1 bytes it compares, so while the
        // input repeats itself `matched` bytes on, each next one matches as
        // much and fails on a first byte too: the rule goes on in steps of
        // `matched` up to the first partial match whose bytes reach past the
        // repeat. (Runs of one byte against a target like "aab" go at memory
        // speed this way.)
        std::size_t repeat_end = end_of_repeat(hay.first(end), mismatch, matched);
        std::size_t steps = std::max<std::size_t>(1, (repeat_end - at - 1) / matched);
        at += steps * matched;
    }
}

// Where the stretch that the rule copies unchanged ends when no key lies in
// [scan, end), nothing being held at `scan`: only the last key.size() - 1
// bytes can hold a partial match that the window's end cuts off, and it
// begins at a first byte; at any first byte the rule holds nothing.
inline std::size_t end_without_key(std::span<const unsigned char> hay, std::size_t scan, std::size_t end,
                                   const target_shape& shape) {
    std::size_t tail = std::min(end - scan, shape.key.size() - 1);
    if (tail == 0) return end;
    const void* held = std::memchr(hay.data() + end - tail, shape.target.front(), tail);
    return held ? static_cast<std::size_t>(static_cast<const unsigned char*>(held) - hay.data()) : end;
}

#if defined(__SSE2__)
// The in-place branch: for a target that is its own key, over a sink that
// hands out its free space, a block of 64 places at a time.
namespace in_place {

constexpr std::size_t block = 64;

// Output margin the branch keeps free before each block and each
// occurrence: a stretch copy of one block, the replacement's store, and
// the copy of the rest of the block after it.
inline std::size_t margin(std::size_t replacement_length) {
    return 2 * block + std::max<std::size_t>(replacement_length, 16);
}

// Input that a block at `at` may read: the stretch copy of its rest starts
// at most at the end of an occurrence at its last place.
inline std::size_t reach(std::size_t target_length) { return 2 * block - 1 + target_length; }

inline bool worth_it(std::size_t ahead, std::size_t room, std::size_t target_length,
                     std::size_t replacement_length) {
    return ahead >= reach(target_length) && room >= margin(replacement_length);
}

// Copies 64 bytes, whatever part of them is wanted.
inline void copy_block(unsigned char* to, const unsigned char* from) {
    for (std::size_t i = 0; i < block; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
}

}  // namespace in_place
#endif

// The bulk branch, from the start of `ahead` (the input read so far and
// not yet taken) with nothing held and `room` > 0: stretch, occurrence,
// stretch, occurrence, ..., each stretch decided within the room that the
// sink tells at its start, until a stretch ends without an occurrence, the
// input read so far ends or the sink has no room left. `progressed` tells
// whether anything was taken; if not, the byte path must decide.
template <byte_source Source, byte_sink Sink, occurrence_events Events>
pass_result copy_in_bulk(std::span<const unsigned char> ahead, std::size_t room, const replacement_rule& rule,
                         const target_shape& shape, Source& in, Sink& out, Events& events,
                         std::uint64_t& match_count, bool& progressed) {
    key_finder keys(ahead, shape.key);
    const std::size_t target_length = shape.target.size();
    const bool whole_key = shape.key.size() == target_length;
    // The rule copies [from, scan) unchanged and holds nothing at `scan`;
    // the window is [from, end).
    std::size_t from = 0;
    std::size_t scan = 0;
    std::size_t end = std::min(ahead.size(), room);
    // Takes [from, to) and writes it: within the window, so within the
    // room, where this write cannot fail.
    auto copy_stretch = [&](std::size_t to) -> int {
        if (to == from) return 0;
        in.consume(to - from);
        progressed = true;
        return out.write(ahead.subspan(from, to - from));
    };
    for (;;) {
        std::size_t at = keys.find(scan, end);
        if (at == end) {
            if (int error = copy_stretch(end_without_key(ahead, scan, end, shape))) {
                return {match_count, failure::plain_write, error};
            }
            return {};
        }
        if (!whole_key) {
            partial_matches next = follow_partial_matches(ahead, at, end, shape.target);
            if (next.outcome == partial_matches::nothing_held) {
                scan = next.place;
                continue;
            }
            if (next.outcome == partial_matches::cut_off) {
                if (int error = copy_stretch(next.place)) return {match_count, failure::plain_write, error};
                return {};
            }
            at = next.place;
        }
        // An occurrence at `at`.
        if (int error = copy_stretch(at)) return {match_count, failure::plain_write, error};
        in.consume(target_length);
        progressed = true;
        pass_result r = on_occurrence(rule, out, events, match_count, replacement_writes::in_one_piece);
        if (r.stopped != failure::none) return r;
        from = scan = at + target_length;
        room = room_of(out);
        if (from == ahead.size() || room == 0) return {};
#if defined(__SSE2__)
        // A sink whose free space has just become available (the work
        // stream's, at the first change) lets the in-place branch go on.
        if constexpr (free_space_sink<Sink>) {
            const std::size_t replacement_length = rule.delete_mode ? 0 : rule.replacement.size();
            if (whole_key && in_place::worth_it(ahead.size() - from, room, target_length, replacement_length) &&
                out.free_space().size() >= in_place::margin(replacement_length)) {
                return {};
            }
        }
#endif
        end = from + std::min(ahead.size() - from, room);
    }
}

#if defined(__SSE2__)
// From the start of `ahead` with nothing held, a target that is its own key
// (so every place where it occurs after the last occurrence is the next
// one) and a sink with free space: each block's stretch and
// occurrences are written into the free space, with whole vectors that
// overshoot into it, and committed up to each occurrence before it is
// reported. It stops at the block or occurrence that would need more of
// the input than `ahead` holds or more of the free space than is left, and
// commits the stretch after the last occurrence up to where the rule holds
// nothing (end_without_key()). `progressed` tells whether anything was
// taken.
template <byte_source Source, free_space_sink Sink, occurrence_events Events>
pass_result replace_in_place(std::span<const unsigned char> ahead, const replacement_rule& rule,
                             const target_shape& shape, Source& in, Sink& out, Events& events,
                             std::uint64_t& match_count, bool& progressed) {
    const std::size_t target_length = shape.target.size();
    const std::span<const unsigned char> replacement =
        rule.delete_mode ? std::span<const unsigned char>{} : bytes_of(rule.replacement);
    std::span<unsigned char> free = out.free_space();
    const std::size_t margin = in_place::margin(replacement.size());
    const std::size_t reach = in_place::reach(target_length);
    if (ahead.size() < reach || free.size() < margin) return {};
    // A short replacement is one vector store.
    alignas(16) unsigned char short_replacement[16] = {};
    const bool is_short = replacement.size() <= 16;
    if (is_short && !replacement.empty()) std::memcpy(short_replacement, replacement.data(), replacement.size());
    const __m128i replacement_vector = _mm_load_si128(reinterpret_cast<const __m128i*>(short_replacement));
    const block_sieve sieve(shape.key);
    const unsigned char* const h = ahead.data();
    // The last block start whose reach lies within `ahead`, and the last
    // output place that leaves the margin free.
    const unsigned char* const last_block = h + (ahead.size() - reach);
    unsigned char* const last_place = free.data() + (free.size() - margin);
    // [h, committed) of the input is taken and its output committed; the
    // stretch [committed, next) is copied to the free space up to `placed`
    // and not yet committed. The count is kept here and handed back at
    // each way out.
    const unsigned char* committed = h;
    const unsigned char* next = h;
    unsigned char* placed = free.data();
    std::uint64_t count = match_count;
    for (const unsigned char* at = h; at <= last_block && placed <= last_place; at += in_place::block) {
        std::uint64_t places = sieve.sift(at);
        bool out_of_space = false;
        while (places != 0) {
            const unsigned char* p = at + std::countr_zero(places);
            places &= places - 1;
            // A place before `next` overlaps the occurrence before it
            // ("aba" in "ababa"), which the rule has taken.
            if (p < next || !sieve.key_at(p)) continue;
            if (placed > last_place) {
                out_of_space = true;
                break;
            }
            // An occurrence at p: `next` is at or after the block's start,
            // so the stretch before it is shorter than a block.
            in_place::copy_block(placed, next);
            placed += p - next;
            out.commit(static_cast<std::size_t>(p - committed));
            next = committed = p + target_length;
            events.occurrence_found();
            if (int error = out.start_changes()) {
                in.consume(static_cast<std::size_t>(next - h));
                progressed = true;
                match_count = count;
                return {count, failure::plain_write, error};
            }
            if (is_short) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(placed), replacement_vector);
            } else {
                std::memcpy(placed, replacement.data(), replacement.size());
            }
            placed += replacement.size();
            out.commit(replacement.size());
            if (++count == 1) events.announce();
        }
        if (out_of_space) break;
        // The rest of the block, when the last occurrence does not reach
        // past it.
        const unsigned char* block_end = at + in_place::block;
        std::size_t rest = next < block_end ? static_cast<std::size_t>(block_end - next) : 0;
        in_place::copy_block(placed, next);
        placed += rest;
        next += rest;
    }
    match_count = count;
    // No occurrence begins in [committed, next): the stretch is committed
    // up to where the rule holds nothing.
    std::size_t from = static_cast<std::size_t>(committed - h);
    std::size_t end = end_without_key(ahead, from, static_cast<std::size_t>(next - h), shape);
    out.commit(end - from);
    in.consume(end);
    progressed = end > 0;
    return {};
}
#endif

}  // namespace detail

// Copies `in` to `out` with every occurrence of the rule's target replaced
// (or dropped in delete mode); the result tells the count and where the
// pass stopped, if it did.
template <byte_source Source, byte_sink Sink, occurrence_events Events>
pass_result replace_stream(Source& in, Sink& out, const replacement_rule& rule, Events& events) {
    const detail::target_shape shape = detail::shape_of(detail::bytes_of(rule.target));
    const unsigned char first = shape.target.front();
    const bool whole_key = shape.key.size() == shape.target.size();
    const std::size_t replacement_length = rule.delete_mode ? 0 : rule.replacement.size();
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
                bool progressed = false;
#if defined(__SSE2__)
                if constexpr (free_space_sink<Sink>) {
                    if (whole_key && detail::in_place::worth_it(ahead.size(), room, shape.target.size(),
                                                                replacement_length)) {
                        pass_result r = detail::replace_in_place(ahead, rule, shape, in, out, events,
                                                                 match_count, progressed);
                        if (r.stopped != failure::none) return r;
                        if (progressed) continue;
                    }
                }
#endif
                pass_result r = detail::copy_in_bulk(ahead, room, rule, shape, in, out, events, match_count,
                                                     progressed);
                if (r.stopped != failure::none) return r;
                if (progressed) continue;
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
