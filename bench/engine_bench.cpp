// The stream engine alone: the input comes from memory in refills of one
// buffer, as the input stream hands them out, and the output goes through
// the program's own work stream into /dev/null. The work stream is the
// real one, so the figures include its write path and, at the first
// change, its copy of the unchanged prefix (read back from a scratch copy
// of the input, as /dev/null refuses copy_file_range); the only system
// calls left are the writes of full buffers, which /dev/null takes for
// free. Both engines run over the same inputs; before timing, the program
// checks that they leave the same work file and count.
//
// Cases: a rare target in text, a target that never occurs, a target in
// about one word in ten, and the worst case for the byte path ("aab" over
// runs of "a", one occurrence per 64 KiB).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>

#include "engine/fast_pass.hpp"
#include "generated/build_config.hpp"
#include "platform/unique_fd.hpp"
#include "rewrite/work_stream.hpp"

namespace {

using tvx::engine::pass_result;
using tvx::engine::replacement_rule;
using tvx::platform::unique_fd;
using tvx::rewrite::work_stream;

// The program's buffer size.
constexpr std::size_t buffer_size = tvx::build::buffer_size;
constexpr std::size_t input_size = 16u << 20;

// Where the scratch files go: the build directory of the benchmark.
const std::string scratch_dir = TVX_BENCH_SCRATCH_DIR;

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

// Runs of "a" with one "aab" per 64 KiB, at the end of each run, each
// block ended by a line feed: the longest partial matches a target of three
// bytes can have, each falling back after every byte of the run.
std::string make_worst_case(std::size_t size) {
    std::string block(65'534, 'a');
    block += "b\n";
    std::string bytes;
    while (bytes.size() < size) bytes += block;
    return bytes;
}

[[noreturn]] void give_up(const std::string& what, int error) {
    std::fprintf(stderr, "engine bench: %s: %s\n", what.c_str(), std::strerror(error));
    std::exit(1);
}

unique_fd open_or_give_up(const std::string& path, int flags) {
    unique_fd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
    if (!fd.is_open()) give_up("cannot open " + path, errno);
    return fd;
}

// An input together with the descriptor that the work stream copies the
// unchanged prefix from: a scratch copy of it, unlinked once open.
struct input_file {
    std::string bytes;
    unique_fd fd;
};

input_file make_input(std::string bytes, const std::string& name) {
    std::string path = scratch_dir + "/" + name;
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) give_up("cannot write " + path, errno);
    }
    unique_fd fd = open_or_give_up(path, O_RDONLY);
    std::filesystem::remove(path);
    return {std::move(bytes), std::move(fd)};
}

const input_file& text() {
    static const input_file input = make_input(make_text(input_size), "engine-bench-text");
    return input;
}

const input_file& worst_case() {
    static const input_file input = make_input(make_worst_case(input_size), "engine-bench-worst");
    return input;
}

enum class engine { fast, bytewise };

// One pass from `input` through a work stream over `work_fd`, closed with
// its pending bytes written.
pass_result run_once(engine which, const input_file& input, const replacement_rule& rule, unique_fd work_fd,
                     std::span<unsigned char> buffer) {
    work_stream out;
    out.open(buffer, input.fd.get(), nullptr);
    out.attach(std::move(work_fd));
    memory_input in(input.bytes);
    no_events events;
    pass_result r = which == engine::fast ? tvx::engine::replace_stream(in, out, rule, events)
                                          : tvx::engine::replace_stream_bytewise(in, out, rule, events);
    if (r.stopped != tvx::engine::failure::none) give_up("the pass stopped", r.error);
    if (int error = out.close(tvx::rewrite::pending::write)) give_up("closing the work stream", error);
    return r;
}

// Both engines must leave the same work file (empty without a change) and
// count before either is timed.
bool same_result(const input_file& input, const replacement_rule& rule, std::span<unsigned char> buffer) {
    std::string bytes[2];
    std::uint64_t counts[2];
    const std::string path = scratch_dir + "/engine-bench-work";
    for (int i = 0; i < 2; ++i) {
        unique_fd work_fd = open_or_give_up(path, O_RDWR | O_CREAT | O_TRUNC);
        counts[i] = run_once(i == 0 ? engine::fast : engine::bytewise, input, rule, std::move(work_fd), buffer)
                        .match_count;
        std::ifstream file(path, std::ios::binary);
        std::ostringstream contents;
        contents << file.rdbuf();
        bytes[i] = contents.str();
    }
    std::filesystem::remove(path);
    return bytes[0] == bytes[1] && counts[0] == counts[1];
}

void run_case(benchmark::State& state, engine which, const input_file& input, replacement_rule rule) {
    std::vector<unsigned char> buffer(buffer_size);
    if (!same_result(input, rule, buffer)) {
        state.SkipWithError("the two engines differ");
        return;
    }
    std::uint64_t matches = 0;
    for (auto _ : state) {
        matches = run_once(which, input, rule, open_or_give_up("/dev/null", O_WRONLY), buffer).match_count;
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size()));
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
