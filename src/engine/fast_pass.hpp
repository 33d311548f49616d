// The pass over a file, fast: it gives the same bytes, counts, events and
// failures as the matching rule (matching_rule.hpp), but hands runs that
// the rule would copy unchanged to the work stream in one piece, and goes
// from occurrence to occurrence without leaving its bulk branch; for most
// targets it writes straight into the work stream's free buffer space, a
// block of 64 places at a time.
//
// Why the two are equal. Two facts of the rule itself:
//   (a) Between two occurrences the rule writes the input unchanged and in
//       order: what it has read since the last occurrence is what it has
//       written since then followed by its held bytes, and these are the
//       longest end of what it has read since then that is a start of the
//       target (shorter than the target). Falling back along the borders
//       keeps exactly that.
//   (b) So its next occurrence is complete at the first byte where what it
//       has read since the last occurrence ends with the whole target: the
//       next occurrence is the leftmost place of the target that begins at
//       or after the end of the last one.
// Three promises of the sink (pass.hpp):
//   (1) a bulk write fails at the byte where byte writes would fail, with
//       the same errno;
//   (2) within its room(), no write fails at all;
//   (3) for the in-place branch: bytes written to its free_space() and
//       committed are the output a write() of them gives, and free_space()
//       is never longer than the room, so by (2) no commit fails; bytes
//       written there and not committed are no output.
// The fast pass keeps the rule's state itself: `hold`, the number of held
// bytes, which it has taken from the input and not written. From a point
// where the two passes agree:
//  - Without a room and with nothing held, the bytes before the next first
//    byte of the target are bytes that the rule writes one by one with
//    nothing held, all of one failure kind (a plain write). By (1) one bulk
//    write of them fails where the first of those byte writes would, with
//    the same errno and the same kind: the same outcome.
//  - With a room, copy_in_bulk() follows the rule a stretch at a time. A
//    stretch is decided within a window: the held bytes, then the input
//    read so far, cut where the held bytes and the window's input together
//    would no longer fit within the room the sink tells at the stretch's
//    start. By (b) the stretch ends at the leftmost place of the target in
//    the window: one that begins in the held bytes begins at one of their
//    borders, and following the borders from the held bytes over the input
//    finds the first of them that the input completes (as the rule does);
//    failing that, target_finder finds the first place in the input
//    (target_search.hpp), from where that following left off. By (a)
//    everything before that place is written unchanged: the held bytes,
//    taken from the target, and the input before it. Without such a place
//    the stretch ends at the window's end, where the rule holds the longest
//    end of the window that is a start of the target (at most one byte
//    shorter than the target, so the borders followed over that many last
//    bytes give it), and has written everything before it; the fast pass
//    writes the same and holds the same. The rule writes the bytes of a
//    stretch as plain bytes, held bytes or bytes after held bytes, which
//    differ only in the failure they would report; the window keeps them
//    within the room, where by (2) none of these writes can fail, so a bulk
//    write gives the same bytes and the same outcome. After an occurrence
//    the sink is asked for its room again, for the next stretch; the bulk
//    branch is left at a stretch without an occurrence, at the end of the
//    input read so far, when the sink has no room left, or for the
//    in-place branch (below).
//  - An occurrence found in bulk takes the same steps as the rule's
//    (on_occurrence: the event, the first change, the replacement, the
//    count, the announcement), with the replacement in one piece, which by
//    (1) fails where the byte writes would, as a put_a_string failure both
//    ways; no room is needed for it.
//  - The in-place branch, replace_in_place(), is taken from a point where
//    nothing is held, over a sink with free space. By (b) every place of
//    the target at or after the end of the last occurrence is, the first
//    of them, the next occurrence, and a place before that end overlaps
//    the last occurrence ("aba" in "ababa") and is none. The branch sifts
//    each block of 64 places (block_sieve: the first three bytes and the
//    last, then the rest of a longer target compared in full, so it keeps
//    exactly the places of the target), and takes them from left to right,
//    skipping those before the end of the last occurrence. The stretch
//    before each occurrence begins at or after the block's start, so one
//    64-byte copy holds it; the bytes it copies past the stretch, and those
//    of the replacement's 16-byte store past the replacement, land in free
//    space not yet committed and are written over by what comes next. Each
//    stretch is committed before its occurrence is reported, then the
//    occurrence takes the rule's steps (the event, the first change, the
//    replacement, the count, the announcement); by (3) and a margin of free
//    space kept before each block and each occurrence, none of these writes
//    can fail, as none of the rule's writes of the same bytes could. The
//    branch reads no input byte past `ahead` (each block is taken only
//    while its reach, the sifting and the copy of its rest after an
//    occurrence at its last place, lies within it). It stops at the block
//    where the input read so far or the free space ends, or at an
//    occurrence for which the free space ends. No place of the target
//    begins in the stretch after the last occurrence, so by (a) the rule
//    holds the longest end of that stretch that is a start of the target
//    and has written the rest: the branch commits the rest and hands the
//    held bytes on. (Committing further could be wrong: a failure after it
//    would be reported as a plain write where the rule, still holding
//    bytes, reports another kind.) The branch is kept to a target of at
//    most four bytes, which sifting alone decides, or one whose first byte
//    does not come again before its last byte: the full comparison at a
//    sifted place then stops, at the latest, at the next place that
//    sifting can keep, so no byte is compared twice (for any other target,
//    target_finder goes along the borders instead). The copy_in_bulk()
//    branch leaves after an occurrence when the sink's free space has
//    become large enough for this branch (the work stream's, at the first
//    change), and the in-place branch is tried first from then on.
//  - Everything else (held bytes over a sink that cannot tell its room, a
//    window that the room leaves no input in, the byte that makes the sink
//    write its buffer out, the end of the input) is one byte by the rule
//    itself, step().
// The events see the output as the rule would show it: every stretch is
// written before the occurrence that ends it is reported, and each
// replacement right after its report.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/matching_rule.hpp"
#include "engine/pass.hpp"
#include "engine/target_search.hpp"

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

// How many bytes the rule holds at the end of `window` when no occurrence
// lies wholly in it and every partial match alive at its end begins in it
// (nothing is held at its start): by (a), the longest end of it that is a
// start of the target, found by following the borders over its last bytes,
// as many as a partial match can have.
inline std::size_t held_at_end_of(std::span<const unsigned char> window, const replacement_rule& rule) {
    std::size_t longest = rule.target.size() - 1;
    return rule.borders.after(0, window.last(std::min(window.size(), longest)));
}

// Whether the in-place branch takes the target: one of at most four bytes,
// which sifting alone decides, or one whose first byte does not come again
// before its last byte.
inline bool suits_in_place(std::span<const unsigned char> target) {
    return target.size() <= 4 || std::memchr(target.data() + 1, target[0], target.size() - 2) == nullptr;
}

#if defined(__SSE2__)
// The in-place branch: for a target that suits it (suits_in_place()), over
// a sink that hands out its free space, a block of 64 places at a time.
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
// not yet taken) with `hold` bytes held and `room` > 0: stretch,
// occurrence, stretch, occurrence, ..., each stretch decided within the
// room that the sink tells at its start, until a stretch ends without an
// occurrence, the input read so far ends or the sink has no room left;
// `hold` is then what the rule holds there. `progressed` tells whether
// anything was taken; if not, the byte path must decide.
template <byte_source Source, byte_sink Sink, occurrence_events Events>
pass_result copy_in_bulk(std::span<const unsigned char> ahead, std::size_t room, const replacement_rule& rule,
                         Source& in, Sink& out, Events& events, std::uint64_t& match_count, std::size_t& hold,
                         bool& progressed) {
    const std::span<const unsigned char> target = bytes_of(rule.target);
    const std::size_t target_length = target.size();
    [[maybe_unused]] const bool takes_in_place = suits_in_place(target);
    target_finder finder(ahead, target, rule.borders);
    // [0, from) of `ahead` is taken.
    std::size_t from = 0;
    // Writes the first `held` of the held bytes and [from, to) of the input,
    // and takes the input up to `taken`: within the window, so within the
    // room, where these writes cannot fail.
    auto copy_stretch = [&](std::size_t held, std::size_t to, std::size_t taken) -> int {
        in.consume(taken - from);
        progressed = true;
        std::size_t at = from;
        from = taken;
        if (held > 0) {
            if (int error = out.write(target.first(held))) return error;
        }
        return to > at ? out.write(ahead.subspan(at, to - at)) : 0;
    };
    for (;;) {
        // The window: the held bytes, then [from, end) of the input.
        if (room <= hold) return {};
        const std::size_t end = from + std::min(ahead.size() - from, room - hold);
        // The partial matches that begin in the held bytes, followed along
        // the borders until the longest one left (`matched` bytes up to
        // `at`) begins in the input, or one is an occurrence.
        std::size_t at = from;
        std::size_t matched = hold;
        while (matched > at - from && at < end && matched < target_length) {
            matched = rule.borders.after(matched, ahead[at++]);
        }
        int error = 0;
        if (matched == target_length) {
            // An occurrence that begins in the held bytes: those before it
            // are written.
            error = copy_stretch(hold + (at - from) - target_length, from, at);
        } else if (matched > at - from) {
            // The window ends inside a partial match that begins in the
            // held bytes: the rule still holds it.
            error = copy_stretch(hold + (end - from) - matched, from, end);
            hold = matched;
            if (error != 0) return {match_count, failure::plain_write, error};
            return {};
        } else {
            const std::size_t scan = at - matched;
            const std::size_t place = finder.find(scan, end);
            if (place == end) {
                std::size_t held = held_at_end_of(ahead.subspan(scan, end - scan), rule);
                error = copy_stretch(hold, end - held, end);
                hold = held;
                if (error != 0) return {match_count, failure::plain_write, error};
                return {};
            }
            error = copy_stretch(hold, place, place + target_length);
        }
        if (error != 0) return {match_count, failure::plain_write, error};
        hold = 0;
        pass_result r = on_occurrence(rule, out, events, match_count, replacement_writes::in_one_piece);
        if (r.stopped != failure::none) return r;
        room = room_of(out);
        if (from == ahead.size() || room == 0) return {};
#if defined(__SSE2__)
        // A sink whose free space has just become available (the work
        // stream's, at the first change) lets the in-place branch go on.
        if constexpr (free_space_sink<Sink>) {
            const std::size_t replacement_length = rule.delete_mode ? 0 : rule.replacement.size();
            if (takes_in_place &&
                in_place::worth_it(ahead.size() - from, room, target_length, replacement_length) &&
                out.free_space().size() >= in_place::margin(replacement_length)) {
                return {};
            }
        }
#endif
    }
}

#if defined(__SSE2__)
// From the start of `ahead` with nothing held, a target that suits the
// branch (suits_in_place()) and a sink with free space: each block's
// stretch and occurrences are written into the free space, with whole
// vectors that overshoot into it, and committed up to each occurrence
// before it is reported. It stops at the block or occurrence that would
// need more of the input than `ahead` holds or more of the free space than
// is left, and commits the stretch after the last occurrence up to the
// bytes that the rule holds at its end, which `hold` then tells.
// `progressed` tells whether anything was taken.
template <byte_source Source, free_space_sink Sink, occurrence_events Events>
pass_result replace_in_place(std::span<const unsigned char> ahead, const replacement_rule& rule, Source& in,
                             Sink& out, Events& events, std::uint64_t& match_count, std::size_t& hold,
                             bool& progressed) {
    const std::span<const unsigned char> target = bytes_of(rule.target);
    const std::size_t target_length = target.size();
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
    const block_sieve sieve(target);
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
            if (p < next || !sieve.target_at(p)) continue;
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
    // No place of the target begins in [committed, next): the stretch is
    // committed but for the bytes that the rule holds at its end.
    const std::size_t from = static_cast<std::size_t>(committed - h);
    const std::size_t end = static_cast<std::size_t>(next - h);
    hold = held_at_end_of(ahead.subspan(from, end - from), rule);
    out.commit(end - hold - from);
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
    const std::span<const unsigned char> target = detail::bytes_of(rule.target);
    [[maybe_unused]] const std::size_t replacement_length = rule.delete_mode ? 0 : rule.replacement.size();
    [[maybe_unused]] const bool takes_in_place = detail::suits_in_place(target);
    std::size_t hold = 0;
    std::uint64_t match_count = 0;
    for (;;) {
        std::span<const unsigned char> ahead = in.available();
        if (ahead.empty()) return detail::at_end(rule, in, out, hold, match_count);
        std::size_t room = detail::room_of(out);
        if (room == 0) {
            if (hold == 0) {
                const void* found = std::memchr(ahead.data(), target.front(), ahead.size());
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
            }
        } else {
            bool progressed = false;
#if defined(__SSE2__)
            if constexpr (free_space_sink<Sink>) {
                if (hold == 0 && takes_in_place &&
                    detail::in_place::worth_it(ahead.size(), room, target.size(), replacement_length)) {
                    pass_result r =
                        detail::replace_in_place(ahead, rule, in, out, events, match_count, hold, progressed);
                    if (r.stopped != failure::none) return r;
                    if (progressed) continue;
                }
            }
#endif
            pass_result r = detail::copy_in_bulk(ahead, room, rule, in, out, events, match_count, hold, progressed);
            if (r.stopped != failure::none) return r;
            if (progressed) continue;
        }
        // Nothing could be decided in bulk here: one byte by the rule.
        int c = in.get();
        if (c < 0) return detail::at_end(rule, in, out, hold, match_count);
        pass_result r = detail::step(c, rule, out, events, hold, match_count);
        if (r.stopped != failure::none) return r;
    }
}

}  // namespace tvx::engine
