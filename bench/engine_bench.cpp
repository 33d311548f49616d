// The stream engine alone, over in-memory streams shaped like the program's
// own: the input comes in refills of one buffer, and the output goes into a
// buffer that is written out (here: dropped) when a byte arrives for a full
// one, and that takes nothing until the first change. Both engines run over
// the same inputs; before timing, the program checks that they give the same
// bytes and counts.
//
// Cases: a rare target in text, a target that never occurs, a target in
// about one word in ten, and the worst case for the byte path ("aab" over
// runs of "a", one occurrence per 64 KiB).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fast_pass.hpp"

namespace {

using tvx::engine::pass_result;
using tvx::engine::replacement_rule;

// The program's buffer size.
constexpr std::size_t buffer_size = 32'000;
constexpr std::size_t input_size = 16u << 20;

// Hands out the input one buffer at a time, as the input stream does.
class memory_input {
public:
    explicit memory_input(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    int get() {
        if (position_ == end_ && !refill()) return -1;
        return data_[position_++];
    }
    void unget() { --position_; }
    std::span<const unsigned char> available() {
        if (position_ == end_) refill();
        return {data_ + position_, end_ - position_};
    }
    void consume(std::size_t count) { position_ += count; }
    int error() const { return 0; }

private:
    bool refill() {
        if (end_ == size_) return false;
        end_ = std::min(size_, end_ + buffer_size);
        return true;
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
};

// Counts the output until the first change, then buffers it and drops each
// full buffer, as the work stream writes it out. With `keep`, the bytes are
// kept there for the check.
class memory_output {
public:
    explicit memory_output(std::string* keep = nullptr) : keep_(keep) {}

    int put(unsigned char c) {
        if (copying_input_) {
            ++size_;
            return 0;
        }
        if (used_ == buffer_.size()) write_out();
        buffer_[used_++] = c;
        return 0;
    }
    int write(std::span<const unsigned char> bytes) {
        if (copying_input_) {
            size_ += bytes.size();
            return 0;
        }
        while (!bytes.empty()) {
            if (used_ == buffer_.size()) write_out();
            std::size_t room = std::min(buffer_.size() - used_, bytes.size());
            std::memcpy(buffer_.data() + used_, bytes.data(), room);
            used_ += room;
            bytes = bytes.subspan(room);
        }
        return 0;
    }
    int start_changes() {
        if (copying_input_ && keep_ != nullptr) keep_->assign(keep_input_.substr(0, size_));
        copying_input_ = false;
        return 0;
    }
    std::size_t room() const { return copying_input_ ? SIZE_MAX : buffer_.size() - used_; }

    // The input, for the prefix that is only counted until the first change.
    void set_input(std::string_view input) { keep_input_ = input; }
    // Writes out the last buffer, as the commit does; the total output size.
    std::uint64_t finish() {
        if (copying_input_ && keep_ != nullptr) keep_->assign(keep_input_.substr(0, size_));
        write_out();
        return size_;
    }

private:
    void write_out() {
        if (keep_ != nullptr && !copying_input_) {
            keep_->append(reinterpret_cast<const char*>(buffer_.data()), used_);
        }
        size_ += used_;
        used_ = 0;
    }

    std::array<unsigned char, buffer_size> buffer_{};
    std::size_t used_ = 0;
    std::uint64_t size_ = 0;
    bool copying_input_ = true;
    std::string* keep_;
    std::string_view keep_input_;
};

struct no_events {
    void occurrence_found() {}
    void announce() {}
};

// Text of words drawn from a small vocabulary by a fixed generator; "data"
// is about one word in ten, and "needle" is put in every 4 MiB.
std::string make_text(std::size_t size) {
    static constexpr std::string_view vocabulary[] = {
        "time", "person", "year", "way", "day", "thing", "man", "world", "life", "hand", "part",
        "child", "eye", "woman", "place", "work", "week", "case", "point", "company", "number",
        "group", "problem", "fact", "be", "have", "do", "say", "get", "make", "go", "know", "take",
        "see", "come", "think", "look", "want", "give", "use", "find", "tell", "ask", "seem",
        "feel", "try", "leave", "call", "good", "new", "first", "last", "long", "great", "little",
        "own", "other", "old", "right", "big", "high", "different", "small", "large", "next",
        "early", "young", "important", "few", "public", "bad", "same", "able", "to", "of", "in",
        "for", "on", "with", "at", "by", "from", "up", "about", "into", "over", "after", "the",
        "and", "a", "that", "I", "it", "not", "he", "as", "you", "this", "but", "his", "they"};
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0x7fffff;
    };
    std::string text;
    text.reserve(size + 128);
    std::size_t line = 0;
    std::size_t next_needle = 2u << 20;
    while (text.size() < size) {
        std::string_view word = next() % 10 == 0 ? "data" : vocabulary[next() % std::size(vocabulary)];
        if (text.size() >= next_needle) {
            word = "needle";
            next_needle += 4u << 20;
        }
        if (line + word.size() > 72) {
            text += '\n';
            line = 0;
        } else if (line > 0) {
            text += ' ';
            ++line;
        }
        text += word;
        line += word.size();
    }
    text.resize(size);
    return text;
}

// Runs of "a" with one "aab" per 64 KiB (the "b" at an even place, so that
// the rule finds it), each block ended by a line feed.
std::string make_worst_case(std::size_t size) {
    std::string block(65'534, 'a');
    block += "b\n";
    std::string bytes;
    while (bytes.size() < size) bytes += block;
    return bytes;
}

const std::string& text() {
    static const std::string bytes = make_text(input_size);
    return bytes;
}

const std::string& worst_case() {
    static const std::string bytes = make_worst_case(input_size);
    return bytes;
}

enum class engine { fast, bytewise };

pass_result run_once(engine which, std::string_view input, const replacement_rule& rule, memory_output& out) {
    memory_input in(input);
    no_events events;
    return which == engine::fast ? tvx::engine::replace_stream(in, out, rule, events)
                                 : tvx::engine::replace_stream_bytewise(in, out, rule, events);
}

// Both engines must give the same bytes and counts before either is timed.
bool same_result(std::string_view input, const replacement_rule& rule) {
    std::string bytes[2];
    std::uint64_t counts[2];
    for (int i = 0; i < 2; ++i) {
        memory_output out(&bytes[i]);
        out.set_input(input);
        counts[i] = run_once(i == 0 ? engine::fast : engine::bytewise, input, rule, out).match_count;
        out.finish();
    }
    return bytes[0] == bytes[1] && counts[0] == counts[1];
}

void run_case(benchmark::State& state, engine which, const std::string& input, replacement_rule rule) {
    if (!same_result(input, rule)) {
        state.SkipWithError("the two engines differ");
        return;
    }
    std::uint64_t matches = 0;
    for (auto _ : state) {
        memory_output out;
        pass_result r = run_once(which, input, rule, out);
        matches = r.match_count;
        benchmark::DoNotOptimize(out.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["occurrences"] = static_cast<double>(matches);
}

void rare_target(benchmark::State& state, engine which) {
    run_case(state, which, text(), {"needle", "thread", false});
}
void no_occurrence(benchmark::State& state, engine which) {
    run_case(state, which, text(), {"nettle", "thread", false});
}
void dense(benchmark::State& state, engine which) { run_case(state, which, text(), {"data", "info", false}); }
void worst_case_for_the_byte_path(benchmark::State& state, engine which) {
    run_case(state, which, worst_case(), {"aab", "X", false});
}

}  // namespace

BENCHMARK_CAPTURE(rare_target, fast, engine::fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rare_target, bytewise, engine::bytewise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(no_occurrence, fast, engine::fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(no_occurrence, bytewise, engine::bytewise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dense, fast, engine::fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dense, bytewise, engine::bytewise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(worst_case_for_the_byte_path, fast, engine::fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(worst_case_for_the_byte_path, bytewise, engine::bytewise)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
