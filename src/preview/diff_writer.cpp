#include "preview/diff_writer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/fast_pass.hpp"
#include "preview/diff_printer.hpp"
#include "preview/file_pass.hpp"
#include "preview/hunk_search.hpp"
#include "preview/hunk_writer.hpp"
#include "preview/offset_source.hpp"
#include "preview/read_stretch.hpp"

namespace tvx::preview {
namespace {

enum buffer_index { scan_buffer, hunk_buffer, added_buffer, reread_buffer, output_buffer, buffer_count };

diff_result outcome_of(const pass_failure& failed) {
    switch (failed.what) {
    case pass_failure::kind::refused: return {diff_outcome::refused, failed.error};
    case pass_failure::kind::read: return {diff_outcome::read_failed, failed.error};
    case pass_failure::kind::changed_while_read: return {diff_outcome::changed_while_read};
    case pass_failure::kind::none: break;
    }
    return {};
}

struct probe {
    bool zero_byte = false;
    bool occurrence = false;
    pass_failure failed;
};

// The old file's first bytes.
probe probe_old_bytes(int fd, std::span<unsigned char> buffer) {
    probe p;
    std::uint64_t offset = 0;
    while (offset < binary_probe_size && !p.zero_byte) {
        const std::size_t wanted = std::min<std::size_t>(buffer.size(), binary_probe_size - offset);
        read_result read = read_stretch(fd, offset, buffer.first(wanted));
        if (read.error != 0) return {.failed = {pass_failure::kind::read, read.error}};
        p.zero_byte = std::memchr(buffer.data(), 0, read.size) != nullptr;
        if (read.size < wanted) break;
        offset += read.size;
    }
    return p;
}

// What the two probes share: the check at the first occurrence, and the
// pass of the engine over the file with the probe as its sink.
template <class Sink>
class probing_pass {
public:
    void occurrence_found() {
        found_.occurrence = true;
        if (int error = check_.at_occurrence()) found_.failed = {pass_failure::kind::refused, error};
    }
    void announce() {}

protected:
    explicit probing_pass(first_occurrence_check& check) : check_(check) {}

    probe pass_over(offset_source& in, const file_pass& pass) {
        Sink& sink = static_cast<Sink&>(*this);
        engine::pass_result result = engine::replace_stream(in, sink, pass.rule, sink);
        if (!found_.failed && result.stopped == engine::failure::read) {
            found_.failed = {pass_failure::kind::read, result.error};
        }
        return found_;
    }

    first_occurrence_check& check_;
    probe found_;
};

// The new file's first bytes, from a pass that stops after them: its sink
// takes that many bytes and refuses the next, and tells its room so.
class new_bytes_probe : public probing_pass<new_bytes_probe> {
public:
    explicit new_bytes_probe(first_occurrence_check& check) : probing_pass(check) {}

    int put(unsigned char c) { return write({&c, 1}); }
    int write(byte_span run) {
        const std::size_t taken = std::min(run.size(), room());
        if (std::memchr(run.data(), 0, taken) != nullptr) found_.zero_byte = true;
        seen_ += taken;
        return taken < run.size() ? pass_stopped : 0;
    }
    int start_changes() { return found_.failed ? pass_stopped : 0; }
    std::size_t room() const noexcept { return found_.failed ? 0 : binary_probe_size - seen_; }

    probe run(const file_pass& pass, std::span<unsigned char> buffer) {
        offset_source in(pass.fd, buffer, 0);
        return pass_over(in, pass);
    }

private:
    std::size_t seen_ = 0;
};

// Whether a binary file has an occurrence: a pass that stops at the first
// one, unless the replacement equals the target (the file would not change),
// when it reads the file to its end as the run would.
class first_occurrence_search : public probing_pass<first_occurrence_search> {
public:
    first_occurrence_search(first_occurrence_check& check, bool changes_bytes)
        : probing_pass(check), changes_bytes_(changes_bytes) {}

    int put(unsigned char) { return 0; }
    int write(byte_span) { return 0; }
    int start_changes() { return found_.failed || changes_bytes_ ? pass_stopped : 0; }
    std::size_t room() const noexcept { return std::numeric_limits<std::size_t>::max(); }

    probe run(const file_pass& pass, std::span<unsigned char> buffer) {
        offset_source in(pass.fd, buffer, 0, offset_source::file_end, pass.progress);
        return pass_over(in, pass);
    }

private:
    bool changes_bytes_;
};

}  // namespace

diff_writer::diff_writer(const engine::replacement_rule& rule, diff_style style, std::size_t buffer_size)
    : rule_(rule),
      edit_(edit_of(rule_)),
      style_(style),
      buffer_size_(buffer_size),
      buffers_(std::make_unique_for_overwrite<unsigned char[]>(buffer_count * buffer_size)) {}

diff_result diff_writer::write(int input_fd, std::string_view orig_name, diff_output& out,
                               console::progress_line* progress) {
    auto buffer = [&](buffer_index i) { return std::span(buffers_.get() + i * buffer_size_, buffer_size_); };
    first_occurrence_check check(out);
    const file_pass pass{input_fd, rule_, edit_, check, progress};
    std::span<unsigned char> output = buffer(output_buffer);
    diff_printer printer(style_, {reinterpret_cast<char*>(output.data()), output.size()}, out);

    probe head = probe_old_bytes(input_fd, buffer(reread_buffer));
    if (head.failed) return outcome_of(head.failed);
    if (!head.zero_byte) {
        head = new_bytes_probe(check).run(pass, buffer(scan_buffer));
        if (head.failed) return outcome_of(head.failed);
    }
    if (head.zero_byte) {
        // A zero byte among the new first bytes that the old ones lack can
        // only come from an occurrence; among the old ones, the file is
        // binary only where it changes.
        if (!head.occurrence) {
            head = first_occurrence_search(check, !edit_.changes_nothing()).run(pass, buffer(scan_buffer));
            if (head.failed) return outcome_of(head.failed);
        }
        if (!head.occurrence || edit_.changes_nothing()) return {diff_outcome::unchanged};
        printer.binary_files(orig_name);
        printer.flush();
        return {diff_outcome::binary};
    }

    hunk_writer writer(pass, printer, orig_name,
                       {.pass = buffer(hunk_buffer), .added = buffer(added_buffer), .reread = buffer(reread_buffer)});
    pass_failure failed = search_hunks(pass, writer, buffer(scan_buffer));
    printer.flush();
    if (failed) return outcome_of(failed);
    return {writer.wrote_any() ? diff_outcome::changed : diff_outcome::unchanged};
}

}  // namespace tvx::preview
