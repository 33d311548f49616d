// One forward pass over a file: every occurrence of the target is replaced
// (or dropped in delete mode) and counted, left to right, without overlap,
// with one byte of push-back.
//
// Two engines give the same bytes, counts, events and failures: the
// byte-at-a-time reference, which is the matching rule written out, and
// the fast path, which hands runs that cannot begin an occurrence to the
// work stream in one piece.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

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
// is told once the output differs from the input.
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

// An occurrence is complete: the steps in the order the output shows them.
template <byte_sink Sink, occurrence_events Events>
pass_result on_occurrence(const replacement_rule& rule, Sink& out, Events& events,
                          std::uint64_t& match_count) {
    events.occurrence_found();
    if (int error = out.start_changes()) return {match_count, failure::plain_write, error};
    if (!rule.delete_mode) {
        if (int error = put_a_string(bytes_of(rule.replacement), out)) {
            return {match_count, failure::put_a_string, error};
        }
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

// The same pass, fast: while nothing is held, the bytes before the next
// place where the target's first byte occurs cannot begin an occurrence,
// so they go to the work stream as one run; only from that byte on does
// the pass go one byte at a time.
template <byte_source Source, byte_sink Sink, occurrence_events Events>
pass_result replace_stream(Source& in, Sink& out, const replacement_rule& rule, Events& events) {
    const auto first = static_cast<unsigned char>(rule.target.front());
    std::size_t hold = 0;
    std::uint64_t match_count = 0;
    for (;;) {
        if (hold == 0) {
            std::span<const unsigned char> ahead = in.available();
            if (ahead.empty()) return detail::at_end(rule, in, out, hold, match_count);
            const void* found = std::memchr(ahead.data(), first, ahead.size());
            std::size_t run = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) -
                                                               ahead.data())
                                    : ahead.size();
            if (run > 0) {
                in.consume(run);
                if (int error = out.write(ahead.first(run))) {
                    return {match_count, failure::plain_write, error};
                }
            }
            if (!found) continue;
        }
        int c = in.get();
        if (c < 0) return detail::at_end(rule, in, out, hold, match_count);
        pass_result r = detail::step(c, rule, in, out, events, hold, match_count);
        if (r.stopped != failure::none) return r;
    }
}

}  // namespace tvx::engine
