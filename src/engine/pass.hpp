// What one pass over a file works with: the rule it applies, what it
// reports, and what it needs of its input and its work stream.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/target_borders.hpp"

namespace tvx::engine {

// Where a pass stopped before the end of the input.
enum class failure {
    none,
    plain_write,        // a byte read with nothing held (or the unchanged prefix)
    write_after_hold,   // the byte that ended a partial match and began none,
                        // right after the held bytes it let go
    held_at_end,        // a held byte at the end of the input
    put_a_string,       // held bytes that a failed partial match let go, or
                        // the replacement
    read,               // a read that failed before the end of the file
};

struct pass_result {
    std::uint64_t match_count = 0;
    failure stopped = failure::none;
    int error = 0;  // errno of the failed operation
};

// What a pass searches for and writes. `target` is never empty. The
// borders are made from the target once, with the rule, for every file the
// rule serves; a rule is made whole and never changed.
struct replacement_rule {
    std::string_view target;
    std::string_view replacement;
    bool delete_mode = false;
    target_borders borders{target};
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
//
// Two promises the fast pass builds on (fast_pass.hpp):
//  - a bulk write fails at the byte where byte writes would fail, with the
//    same errno;
//  - room(), where a sink offers it, is how many more bytes it is sure to
//    take without a failure.
template <class S>
concept byte_sink = requires(S s, unsigned char c, std::span<const unsigned char> run) {
    { s.put(c) } -> std::same_as<int>;
    { s.write(run) } -> std::same_as<int>;
    { s.start_changes() } -> std::same_as<int>;
};

// A sink that can also hand out its free buffer space: free_space() is
// where its next bytes go, no longer than its room(); commit(n) makes the
// first n bytes written there part of the output, which is the same as a
// write() of them, and the free space then begins n bytes further on in
// the same memory. Bytes written there and not committed are no output:
// a pass may write past what it commits (in whole vectors) and overwrite
// them later.
template <class S>
concept free_space_sink = byte_sink<S> && requires(S s, std::size_t n) {
    { s.free_space() } -> std::convertible_to<std::span<unsigned char>>;
    s.commit(n);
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

}  // namespace tvx::engine
