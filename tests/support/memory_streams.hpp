// In-memory streams for driving the stream engine without files, and a
// recording of the events the engine reports.
//
// memory_source hands out its bytes in refills of at most `chunk` bytes, as
// the input stream hands out one buffer at a time, so that partial matches,
// their fallbacks and bulk runs meet the edges of a refill; it can also make the
// read fail once a given number of bytes has been delivered. memory_sink
// keeps every byte it is given and can refuse the Nth one with a chosen
// errno, counting bytes from put() and write() alike; room_telling_sink is
// the same sink telling its room as the work stream does, which takes the
// fast pass into its bulk branch, and handing out its free space, which
// takes it into its in-place branch. They count misuses of their protocol
// instead of stopping, so a caller can check them after a pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tvx::test {

class memory_source {
public:
    // A chunk size that delivers the whole input in one refill.
    static constexpr std::size_t whole = std::numeric_limits<std::size_t>::max();
    static constexpr int end_of_input = -1;

    explicit memory_source(std::string bytes, std::size_t chunk = whole)
        : bytes_(std::move(bytes)), chunk_(chunk == 0 ? 1 : chunk) {}

    // Once `count` bytes have been delivered, the next refill fails with
    // `error` instead of delivering more (or instead of the end of the input
    // when `count` is the input's size). A count beyond the size never fails.
    memory_source& fail_read_after(std::size_t count, int error) {
        fail_after_ = count;
        fail_error_ = error;
        return *this;
    }

    // The next byte, 0..255, or end_of_input at the end or after a failed
    // read.
    int get() {
        if (position_ == window_end_ && !refill()) {
            just_read_ = false;
            return end_of_input;
        }
        just_read_ = true;
        return static_cast<unsigned char>(bytes_[position_++]);
    }

    // Pushes back the byte that get() has just returned.
    void unget() {
        if (!just_read_) {
            ++misuses_;
            return;
        }
        just_read_ = false;
        --position_;
        ++ungets_;
    }

    // The bytes of the current refill not yet taken; refills when there are
    // none. Empty at the end of the input or after a failed read.
    std::span<const unsigned char> available() {
        just_read_ = false;
        if (position_ == window_end_) refill();
        return {reinterpret_cast<const unsigned char*>(bytes_.data()) + position_,
                window_end_ - position_};
    }

    // Takes `count` bytes of what available() showed.
    void consume(std::size_t count) {
        just_read_ = false;
        if (count > window_end_ - position_) {
            ++misuses_;
            count = window_end_ - position_;
        }
        position_ += count;
    }

    // 0, or the errno of the failed read.
    int error() const noexcept { return error_; }

    // The number of bytes taken so far (a pushed-back byte is not taken).
    std::size_t position() const noexcept { return position_; }
    std::size_t refills() const noexcept { return refills_; }
    std::size_t ungets() const noexcept { return ungets_; }
    // Calls that broke the protocol: an unget() not right after a byte from
    // get(), a consume() beyond what available() showed.
    std::size_t misuses() const noexcept { return misuses_; }

private:
    bool refill() {
        if (at_end_) return false;
        std::size_t limit = bytes_.size();
        if (fail_error_ != 0 && fail_after_ <= limit) limit = fail_after_;
        if (position_ >= limit) {
            if (fail_error_ != 0 && fail_after_ <= bytes_.size()) error_ = fail_error_;
            at_end_ = true;
            return false;
        }
        ++refills_;
        window_end_ = position_ + std::min(chunk_, limit - position_);
        return true;
    }

    std::string bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
    std::size_t window_end_ = 0;
    std::size_t fail_after_ = 0;
    int fail_error_ = 0;
    int error_ = 0;
    bool at_end_ = false;
    bool just_read_ = false;
    std::size_t refills_ = 0;
    std::size_t ungets_ = 0;
    std::size_t misuses_ = 0;
};

class memory_sink {
public:
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    // The byte of index `index` (0 for the first byte given, by put() or
    // write()) is refused with `error`; every byte before it is kept.
    memory_sink& fail_at_byte(std::size_t index, int error) {
        fail_index_ = index;
        fail_error_ = error;
        return *this;
    }

    // start_changes() is refused with `error`.
    memory_sink& fail_start_changes(int error) {
        start_changes_error_ = error;
        return *this;
    }

    int put(unsigned char c) {
        ++put_calls_;
        return append({&c, 1});
    }

    int write(std::span<const unsigned char> run) {
        ++write_calls_;
        return append(run);
    }

    int start_changes() {
        if (start_changes_calls_++ == 0) start_changes_at_ = bytes_.size();
        if (failed_) ++calls_after_failure_;
        if (start_changes_error_ != 0) failed_ = true;
        return start_changes_error_;
    }

    // Every byte accepted, in order.
    const std::string& bytes() const noexcept { return bytes_; }
    std::size_t put_calls() const noexcept { return put_calls_; }
    std::size_t write_calls() const noexcept { return write_calls_; }
    bool changes_started() const noexcept { return start_changes_calls_ > 0; }
    std::size_t start_changes_calls() const noexcept { return start_changes_calls_; }
    // The number of bytes accepted before the first start_changes(), or
    // `never`.
    std::size_t start_changes_at() const noexcept { return start_changes_at_; }
    bool failed() const noexcept { return failed_; }
    // Calls made after a call was refused: a pass must stop at the first.
    std::size_t calls_after_failure() const noexcept { return calls_after_failure_; }
    // The index of the byte that will be refused, or `never`.
    std::size_t refused_at() const noexcept { return fail_error_ != 0 ? fail_index_ : never; }

protected:
    // Keeps `run` up to the refused byte; 0 or the errno of the refusal.
    int append(std::span<const unsigned char> run) {
        if (failed_) {
            ++calls_after_failure_;
            return fail_error_ != 0 ? fail_error_ : start_changes_error_;
        }
        if (fail_error_ != 0 && bytes_.size() + run.size() > fail_index_) {
            std::size_t kept = fail_index_ - bytes_.size();
            bytes_.append(reinterpret_cast<const char*>(run.data()), kept);
            failed_ = true;
            return fail_error_;
        }
        bytes_.append(reinterpret_cast<const char*>(run.data()), run.size());
        return 0;
    }

private:

    std::string bytes_;
    std::size_t fail_index_ = never;
    int fail_error_ = 0;
    int start_changes_error_ = 0;
    bool failed_ = false;
    std::size_t put_calls_ = 0;
    std::size_t write_calls_ = 0;
    std::size_t start_changes_calls_ = 0;
    std::size_t start_changes_at_ = never;
    std::size_t calls_after_failure_ = 0;
};

// A memory_sink that tells its room(): how many more bytes it is sure to
// take without a failure, never reaching the refused byte. With a step,
// the room also ends at the next multiple of the step, and a sink that
// holds a multiple has no room until its next byte, as a full buffer of
// the work stream has none until a byte makes it write the buffer out; so
// a pass over it meets the edge of the room anywhere, and both branches of
// the fast pass in one run.
class room_telling_sink : public memory_sink {
public:
    static constexpr std::size_t no_step = 0;

    explicit room_telling_sink(std::size_t step = no_step) : step_(step) {}

    std::size_t room() const noexcept {
        if (failed()) return 0;
        std::size_t size = bytes().size();
        std::size_t room = refused_at() > size ? refused_at() - size : 0;
        if (step_ != no_step) {
            std::size_t into_step = size % step_;
            room = std::min(room, size > 0 && into_step == 0 ? 0 : step_ - into_step);
        }
        return room;
    }

    // Its room as free space, at most `most_free` bytes of it: a heap block
    // of exactly that size each time, so that AddressSanitizer reports a
    // write past it. The block of an earlier call is gone.
    std::span<unsigned char> free_space() {
        free_size_ = std::min(room(), most_free);
        free_ = std::make_unique_for_overwrite<unsigned char[]>(free_size_);
        free_used_ = 0;
        return {free_.get(), free_size_};
    }

    // Takes the next `count` bytes of the free space as written, through
    // the same path as write(). Counted as a misuse when they are not in
    // the free space or not within the room.
    void commit(std::size_t count) {
        ++commit_calls_;
        if (count > free_size_ - free_used_ || count > room()) {
            ++commit_misuses_;
            count = std::min(count, free_size_ - free_used_);
        }
        (void)append({free_.get() + free_used_, count});
        free_used_ += count;
    }

    std::size_t commit_calls() const noexcept { return commit_calls_; }
    std::size_t commit_misuses() const noexcept { return commit_misuses_; }

    static constexpr std::size_t most_free = 4096;

private:
    std::size_t step_;
    std::unique_ptr<unsigned char[]> free_;
    std::size_t free_size_ = 0;
    std::size_t free_used_ = 0;
    std::size_t commit_calls_ = 0;
    std::size_t commit_misuses_ = 0;
};

enum class event_kind { occurrence_found, announce };

struct event {
    event_kind kind;
    // The bytes the watched sink held when the event came (0 without one).
    std::size_t output_size;
};

// Records what the engine reports, and where the output stood at the time
// when it watches a sink.
class recording_events {
public:
    recording_events() = default;
    explicit recording_events(const memory_sink& watched) : watched_(&watched) {}

    void occurrence_found() { log_.push_back({event_kind::occurrence_found, output_size()}); }
    void announce() { log_.push_back({event_kind::announce, output_size()}); }

    const std::vector<event>& log() const noexcept { return log_; }

    std::size_t count(event_kind kind) const {
        return static_cast<std::size_t>(
            std::count_if(log_.begin(), log_.end(), [kind](const event& e) { return e.kind == kind; }));
    }

    // The log as text, "F@n" for an occurrence and "A@n" for the
    // announcement, n the output size, separated by blanks: "F@1 A@3 F@4".
    std::string text() const {
        std::string out;
        for (const event& e : log_) {
            if (!out.empty()) out += ' ';
            out += e.kind == event_kind::occurrence_found ? "F@" : "A@";
            out += std::to_string(e.output_size);
        }
        return out;
    }

private:
    std::size_t output_size() const { return watched_ ? watched_->bytes().size() : 0; }

    const memory_sink* watched_ = nullptr;
    std::vector<event> log_;
};

}  // namespace tvx::test
