// The matching rule, one byte at a time: occurrences are found left to
// right, the leftmost first and then the leftmost that begins after its
// end (no overlap), in one pass that reads every byte once; a failed
// partial match falls back along the target's borders. Every failed write
// stops the pass where it happened. This is the reference that the fast
// pass must equal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/pass.hpp"

namespace tvx::engine {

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

// One byte c read while `hold` bytes of the target are held: the last
// `hold` bytes read, not yet written, equal to the start of the target and
// the longest such end of what was read since the last occurrence. Returns
// a failure, or none to go on; `hold` and `match_count` are updated.
//
// The bytes that leave the hold are written in the order they were read,
// and each write has the kind of failure the byte's part gives it: a byte
// read with nothing held is a plain write; held bytes that a mismatch lets
// go are written by put_a_string; and the byte that ends a partial match
// without beginning a new one is the byte after the held bytes.
template <byte_sink Sink, occurrence_events Events>
pass_result step(int c, const replacement_rule& rule, Sink& out, Events& events, std::size_t& hold,
                 std::uint64_t& match_count) {
    auto target = bytes_of(rule.target);
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t held = hold;
    hold = rule.borders.after(held, byte);
    if (hold == target.size()) {
        hold = 0;
        return on_occurrence(rule, out, events, match_count);
    }
    // c continues the partial match.
    if (hold > held) return {};
    if (held == 0) {
        if (int error = out.put(byte)) return {match_count, failure::plain_write, error};
        return {};
    }
    // The partial match fails: the held bytes before the border it falls
    // back to leave the hold, the oldest first. They always equal the start
    // of the target, so they are written from it.
    std::size_t leaving = held + 1 - hold;
    if (int error = put_a_string(target.first(std::min(leaving, held)), out)) {
        return {match_count, failure::put_a_string, error};
    }
    if (hold > 0) return {};
    if (int error = out.put(byte)) return {match_count, failure::write_after_hold, error};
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

// The whole pass by the rule, one byte at a time.
template <byte_source Source, byte_sink Sink, occurrence_events Events>
pass_result replace_stream_bytewise(Source& in, Sink& out, const replacement_rule& rule,
                                    Events& events) {
    std::size_t hold = 0;
    std::uint64_t match_count = 0;
    for (;;) {
        int c = in.get();
        if (c < 0) return detail::at_end(rule, in, out, hold, match_count);
        pass_result r = detail::step(c, rule, out, events, hold, match_count);
        if (r.stopped != failure::none) return r;
    }
}

}  // namespace tvx::engine
