#include "preview/added_lines.hpp"

#include <algorithm>

#include "engine/fast_pass.hpp"
#include "preview/offset_source.hpp"

namespace tvx::preview {
namespace {

// The engine's work stream and events for the pass: it writes the wanted
// stretch of the output and ends the pass after it. It tells no room: it
// ends the pass at a write.
class added_bytes {
public:
    added_bytes(diff_printer& printer, std::uint64_t output, std::uint64_t begin, std::uint64_t end)
        : printer_(printer), output_(output), begin_(begin), end_(end) {}

    int put(unsigned char c) { return write({&c, 1}); }
    int write(byte_span run) {
        const std::uint64_t at = output_;
        output_ += run.size();
        if (output_ > begin_ && at < end_) {
            const std::uint64_t from = std::max(at, begin_) - at;
            const std::uint64_t to = std::min(output_, end_) - at;
            printer_.line_bytes(line_kind::added, run.subspan(from, to - from));
        }
        return output_ >= end_ ? pass_stopped : 0;
    }
    int start_changes() { return 0; }
    void occurrence_found() {}
    void announce() {}

    bool complete() const noexcept { return output_ >= end_; }

private:
    diff_printer& printer_;
    std::uint64_t output_;
    std::uint64_t begin_, end_;
};

}  // namespace

pass_failure write_added_lines(const file_pass& pass, diff_printer& printer, engine_point from,
                               std::uint64_t begin, std::uint64_t end, std::span<unsigned char> buffer) {
    if (begin == end) return {};
    offset_source in(pass.fd, buffer, from.input);
    added_bytes out(printer, from.output, begin, end);
    engine::pass_result result = engine::replace_stream(in, out, pass.rule, out);
    if (out.complete()) return {};
    if (result.stopped == engine::failure::read) return {pass_failure::kind::read, result.error};
    return {pass_failure::kind::changed_while_read};
}

}  // namespace tvx::preview
