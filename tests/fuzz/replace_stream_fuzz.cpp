// Runs the fast path and the byte-at-a-time reference of the engine over
// the same arbitrary case and demands the same output bytes, match count,
// events, failure kind and errno; both are also checked against the
// matching rule written out afresh here, over plain strings.
//
// The fast path runs three ways: over a sink that cannot tell its room,
// and twice over one that can (room_telling_sink: never past a refused
// byte, and cut at every multiple of a step the case gives, with no room
// at a multiple until the next byte), once with the case's refill size and
// once with another. That sink also hands out its free space, each time in
// a heap block of exactly its size, so that the in-place branch runs and
// AddressSanitizer reports a write past the free space. The input comes in refills of the case's size, each
// copied into a heap block of exactly that size, so that AddressSanitizer
// reports any look-ahead past the bytes read so far.
//
// A case is read from the fuzzer's bytes as an 11-byte header and three
// fields (the seeds in corpus/replace_stream follow it; make-seeds writes
// them):
//   byte 0    bit 0: delete mode
//             bits 1-2: 0 nothing fails, 1 the sink refuses byte N,
//                       2 the read fails once N bytes are delivered,
//                       3 the first start_changes is refused
//             bits 3-5: the errno of the failure (ENOSPC, EIO, EACCES,
//                       EBUSY, EEXIST, EFBIG, EPIPE, EDQUOT)
//             bit 6: every byte of target and input is folded onto a, b, c,
//                    so that partial matches and their fallbacks are
//                    frequent
//             bit 7: a long replacement (below)
//   bytes 1-2 N, little-endian
//   bytes 3-4 the refill size of the input, little-endian; 0 is one
//             refill for the whole input
//   bytes 5-6 target length, 1 + (value % 300)
//   bytes 7-8 replacement length: value % 301 with bit 7 of byte 0, else
//             value % 17 (a long replacement multiplies the output, and
//             the fuzzer runs fastest on short ones)
//   bytes 9-10 the room step of the sink that tells its room,
//             little-endian; 0 is no step
//   then the target, the replacement and, for the rest, the input. A case
//   too short for its fields takes what is there; one without a target
//   byte is skipped.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/fast_pass.hpp"
#include "support/memory_streams.hpp"

namespace {

using tvx::engine::failure;
using tvx::engine::pass_result;
using tvx::engine::replacement_rule;
using tvx::test::memory_sink;
using tvx::test::memory_source;
using tvx::test::recording_events;
using tvx::test::room_telling_sink;

enum class fault { none, sink_byte, read_after, start_changes };

struct fuzz_case {
    replacement_rule rule;
    std::string target, replacement, input;
    fault what = fault::none;
    std::size_t at = 0;
    int error = 0;
    std::size_t chunk = memory_source::whole;
    std::size_t room_step = 0;
};

constexpr int errnos[] = {ENOSPC, EIO, EACCES, EBUSY, EEXIST, EFBIG, EPIPE, EDQUOT};

std::size_t le16(const std::uint8_t* p) { return p[0] | (static_cast<std::size_t>(p[1]) << 8); }

bool parse(const std::uint8_t* data, std::size_t size, fuzz_case& c) {
    if (size < 12) return false;
    std::uint8_t flags = data[0];
    c.what = static_cast<fault>((flags >> 1) & 3);
    c.error = errnos[(flags >> 3) & 7];
    c.at = le16(data + 1);
    c.chunk = le16(data + 3) == 0 ? memory_source::whole : le16(data + 3);
    std::size_t target_length = 1 + le16(data + 5) % 300;
    std::size_t replacement_length = le16(data + 7) % ((flags & 0x80) ? 301 : 17);
    c.room_step = le16(data + 9);
    std::string_view rest(reinterpret_cast<const char*>(data + 11), size - 11);
    c.target = std::string(rest.substr(0, target_length));
    rest.remove_prefix(c.target.size());
    c.replacement = std::string(rest.substr(0, replacement_length));
    rest.remove_prefix(c.replacement.size());
    c.input = std::string(rest);
    if (flags & 0x40) {
        for (char& b : c.target) b = static_cast<char>('a' + static_cast<unsigned char>(b) % 3);
        for (char& b : c.input) b = static_cast<char>('a' + static_cast<unsigned char>(b) % 3);
    }
    c.rule = replacement_rule{c.target, c.replacement, (flags & 1) != 0};
    return true;
}

struct outcome {
    pass_result result;
    std::string bytes;
    std::string events;
    std::size_t start_changes_at = memory_sink::never;
};

// The input stream: memory_source's protocol (refills of at most `chunk`
// bytes, a read that fails once `fail_after` bytes are delivered), but each
// refill lands in a heap block of its own exact size, as a read lands in
// the input buffer, so that a look at bytes not yet read is a heap overflow.
class window_source {
public:
    window_source(const std::string& bytes, std::size_t chunk, std::size_t fail_after, int error)
        : bytes_(bytes), chunk_(chunk == 0 ? 1 : chunk), fail_after_(fail_after), fail_error_(error) {}

    int get() {
        if (position_ == window_size_ && !refill()) {
            just_read_ = false;
            return -1;
        }
        just_read_ = true;
        return window_[position_++];
    }

    // The pass reads every byte once: a push-back is a misuse too.
    void unget() {
        ++misuses_;
        if (!just_read_ || position_ == 0) return;
        just_read_ = false;
        --position_;
    }

    std::span<const unsigned char> available() {
        just_read_ = false;
        if (position_ == window_size_) refill();
        return {window_.get() + position_, window_size_ - position_};
    }

    void consume(std::size_t count) {
        just_read_ = false;
        if (count > window_size_ - position_) {
            ++misuses_;
            count = window_size_ - position_;
        }
        position_ += count;
    }

    int error() const noexcept { return error_; }
    std::size_t misuses() const noexcept { return misuses_; }

private:
    bool refill() {
        if (at_end_) return false;
        std::size_t limit = std::min(bytes_.size(), fail_after_);
        if (delivered_ >= limit) {
            if (fail_error_ != 0 && fail_after_ <= bytes_.size()) error_ = fail_error_;
            at_end_ = true;
            return false;
        }
        window_size_ = std::min(chunk_, limit - delivered_);
        window_ = std::make_unique<unsigned char[]>(window_size_);
        std::memcpy(window_.get(), bytes_.data() + delivered_, window_size_);
        delivered_ += window_size_;
        position_ = 0;
        return true;
    }

    const std::string& bytes_;
    std::size_t chunk_;
    std::size_t fail_after_;
    int fail_error_;
    std::unique_ptr<unsigned char[]> window_;
    std::size_t window_size_ = 0;
    std::size_t position_ = 0;
    std::size_t delivered_ = 0;
    int error_ = 0;
    bool at_end_ = false;
    bool just_read_ = false;
    std::size_t misuses_ = 0;
};

window_source source_for(const fuzz_case& c, std::size_t chunk) {
    if (c.what == fault::read_after) return window_source{c.input, chunk, c.at, c.error};
    return window_source{c.input, chunk, std::numeric_limits<std::size_t>::max(), 0};
}

enum class sink_kind { plain, with_room };

void set_faults(memory_sink& out, const fuzz_case& c) {
    if (c.what == fault::sink_byte) out.fail_at_byte(c.at, c.error);
    if (c.what == fault::start_changes) out.fail_start_changes(c.error);
}

[[noreturn]] void mismatch(const char* what, const fuzz_case& c) {
    std::fprintf(stderr,
                 "engine mismatch: %s\n  target %zu bytes, replacement %zu bytes, input %zu bytes, delete %d,"
                 " fault %d at %zu errno %d, chunk %zu\n",
                 what, c.target.size(), c.replacement.size(), c.input.size(), c.rule.delete_mode ? 1 : 0,
                 static_cast<int>(c.what), c.at, c.error, c.chunk);
    std::abort();
}

template <class Sink, class Pass>
outcome run_pass_over(Sink& out, const fuzz_case& c, std::size_t chunk, Pass pass) {
    window_source in = source_for(c, chunk);
    set_faults(out, c);
    recording_events events{out};
    outcome o;
    o.result = pass(in, out, c.rule, events);
    o.bytes = out.bytes();
    o.events = events.text();
    o.start_changes_at = out.start_changes_at();
    if (in.misuses() != 0) mismatch("the input stream's protocol was broken", c);
    if (out.calls_after_failure() != 0) mismatch("the sink was used after it refused", c);
    if constexpr (requires { out.commit_misuses(); }) {
        if (out.commit_misuses() != 0) mismatch("a commit beyond the free space or the room", c);
    }
    return o;
}

template <class Pass>
outcome run_pass(const fuzz_case& c, std::size_t chunk, sink_kind kind, Pass pass) {
    if (kind == sink_kind::with_room) {
        room_telling_sink out{c.room_step};
        return run_pass_over(out, c, chunk, pass);
    }
    memory_sink out;
    return run_pass_over(out, c, chunk, pass);
}

void expect_same(const outcome& a, const outcome& b, const fuzz_case& c, const char* which) {
    if (a.bytes != b.bytes) mismatch(which, c);
    if (a.result.match_count != b.result.match_count) mismatch(which, c);
    if (a.result.stopped != b.result.stopped) mismatch(which, c);
    if (a.result.error != b.result.error) mismatch(which, c);
    if (a.events != b.events) mismatch(which, c);
    if (a.start_changes_at != b.start_changes_at) mismatch(which, c);
}

// The matching rule over whole strings, with no stream in between, as a
// plain search states it: the leftmost occurrence, then the leftmost that
// begins after its end, everything else unchanged; at a failed read, the
// longest end of what was read since the last occurrence that is a start
// of the target is still held and not written. Also the event log in the
// recorder's notation, and where the output first differs from the input
// (the first occurrence).
struct by_rule {
    std::string bytes;
    std::uint64_t match_count = 0;
    std::string events;
    std::size_t first_change = memory_sink::never;
    bool read_failed = false;
};

by_rule apply_rule(const fuzz_case& c) {
    by_rule r;
    const std::string_view t = c.target;
    std::string_view in = c.input;
    if (c.what == fault::read_after && c.at <= in.size()) {
        in = in.substr(0, c.at);
        r.read_failed = true;
    }
    auto note = [&](const char* kind) {
        if (!r.events.empty()) r.events += ' ';
        r.events += kind;
        r.events += std::to_string(r.bytes.size());
    };
    std::size_t from = 0;
    for (std::size_t at = in.find(t); at != std::string_view::npos; at = in.find(t, from)) {
        r.bytes += in.substr(from, at - from);
        note("F@");
        if (r.first_change == memory_sink::never) r.first_change = r.bytes.size();
        if (!c.rule.delete_mode) r.bytes += c.replacement;
        if (++r.match_count == 1) note("A@");
        from = at + t.size();
    }
    std::string_view rest = in.substr(from);
    if (r.read_failed) {
        std::size_t held = std::min(rest.size(), t.size() - 1);
        while (held > 0 && rest.substr(rest.size() - held) != t.substr(0, held)) --held;
        rest.remove_suffix(held);
    }
    r.bytes += rest;
    return r;
}

void check_against_rule(const outcome& o, const fuzz_case& c) {
    by_rule r = apply_rule(c);
    switch (c.what) {
    case fault::none:
    case fault::read_after:
        if (o.bytes != r.bytes) mismatch("output differs from the rule", c);
        if (o.result.match_count != r.match_count) mismatch("count differs from the rule", c);
        if (o.events != r.events) mismatch("events differ from the rule", c);
        if (r.read_failed != (o.result.stopped == failure::read)) mismatch("read failure not reported", c);
        if (!r.read_failed && o.result.stopped != failure::none) mismatch("failure without a fault", c);
        if (r.read_failed && o.result.error != c.error) mismatch("read errno lost", c);
        break;
    case fault::sink_byte:
        if (c.at >= r.bytes.size()) {
            if (o.bytes != r.bytes || o.result.stopped != failure::none) mismatch("a refusal past the output", c);
        } else {
            if (o.bytes != r.bytes.substr(0, c.at)) mismatch("bytes before the refused byte differ", c);
            if (o.result.stopped == failure::none || o.result.stopped == failure::read) {
                mismatch("refused byte not reported as a write failure", c);
            }
            if (o.result.error != c.error) mismatch("write errno lost", c);
        }
        break;
    case fault::start_changes:
        if (r.first_change == memory_sink::never) {
            if (o.bytes != r.bytes || o.result.stopped != failure::none) mismatch("refusal without a change", c);
        } else {
            if (o.bytes != r.bytes.substr(0, r.first_change)) mismatch("bytes before the first change", c);
            if (o.result.stopped != failure::plain_write || o.result.error != c.error) {
                mismatch("refused prefix copy not reported as a plain write", c);
            }
            if (o.result.match_count != 0) mismatch("counted an occurrence that was never written", c);
        }
        break;
    }
    // The work stream copies the input itself for everything before the
    // first change, so those bytes must be the input's.
    if (o.start_changes_at != memory_sink::never) {
        if (o.start_changes_at != r.first_change) mismatch("changes started elsewhere than the first occurrence", c);
        if (o.bytes.compare(0, o.start_changes_at, c.input, 0, o.start_changes_at) != 0) {
            mismatch("output before the first change is not the input", c);
        }
    }
    if (o.start_changes_at == memory_sink::never && o.result.stopped == failure::none && o.bytes != c.input) {
        mismatch("output differs from the input without a change", c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_case c;
    if (!parse(data, size, c) || c.target.empty()) return 0;

    auto fast = [](auto& in, auto& out, const replacement_rule& rule, auto& events) {
        return tvx::engine::replace_stream(in, out, rule, events);
    };
    auto bytewise = [](auto& in, auto& out, const replacement_rule& rule, auto& events) {
        return tvx::engine::replace_stream_bytewise(in, out, rule, events);
    };

    outcome reference = run_pass(c, c.chunk, sink_kind::plain, bytewise);
    outcome fast_plain = run_pass(c, c.chunk, sink_kind::plain, fast);
    expect_same(fast_plain, reference, c, "fast path differs from the reference");
    outcome fast_room = run_pass(c, c.chunk, sink_kind::with_room, fast);
    expect_same(fast_room, reference, c, "fast path over a sink with room differs from the reference");
    // The refill size must not matter: one-byte refills, or one refill.
    std::size_t other = c.chunk == 1 ? memory_source::whole : 1;
    outcome fast_other = run_pass(c, other, sink_kind::with_room, fast);
    expect_same(fast_other, reference, c, "fast path over other refills differs from the reference");
    check_against_rule(reference, c);
    return 0;
}
