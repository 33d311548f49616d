// What the preview's tests share: an output that keeps the diff, the bytes
// the real run gives (the engine's own pass), an independent reference
// replacement, and the preview of bytes held in an in-memory file.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/fast_pass.hpp"
#include "preview/diff_writer.hpp"
#include "support/memory_streams.hpp"

namespace tvx::test {

class string_output final : public preview::diff_output {
public:
    // The first-occurrence check answers `error`.
    explicit string_output(int error = 0) : error_(error) {}

    int first_occurrence() override {
        ++checks;
        return error_;
    }
    void write(std::string_view bytes) override {
        bytes_.append(bytes);
        ++writes;
    }

    const std::string& bytes() const noexcept { return bytes_; }
    int checks = 0;
    int writes = 0;

private:
    int error_;
    std::string bytes_;
};

// The new contents that the real run gives: the engine's pass.
inline std::string engine_result(std::string_view old_bytes, const engine::replacement_rule& rule) {
    struct no_events {
        void occurrence_found() {}
        void announce() {}
    } events;
    memory_source in{std::string(old_bytes), 4096};
    room_telling_sink out;
    engine::replace_stream(in, out, rule, events);
    return out.bytes();
}

// Every occurrence, the leftmost first, then the leftmost that begins
// after its end: the rule every other tool follows.
inline std::string leftmost_first(std::string_view old_bytes, std::string_view target, std::string_view replacement) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = old_bytes.find(target, at)) != std::string_view::npos;
         at = found + target.size()) {
        out.append(old_bytes.substr(at, found - at));
        out.append(replacement);
    }
    out.append(old_bytes.substr(at));
    return out;
}

// A file that lives in memory only, holding `bytes`.
class memory_file {
public:
    explicit memory_file(std::string_view bytes) : fd_(memfd_create("preview-test", MFD_CLOEXEC)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::system_error(errno, std::generic_category(), "write");
            done += static_cast<std::size_t>(n);
        }
    }
    ~memory_file() { ::close(fd_); }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;

    int fd() const noexcept { return fd_; }

private:
    int fd_;
};

struct preview_run {
    preview::diff_result result;
    std::string diff;
};

inline preview_run preview_of(std::string_view old_bytes, const engine::replacement_rule& rule,
                              std::string_view name = "file.txt",
                              preview::diff_style style = preview::diff_style::plain,
                              std::size_t buffer_size = preview::diff_writer::default_buffer_size) {
    memory_file file(old_bytes);
    string_output out;
    preview::diff_writer writer(rule, style, buffer_size);
    preview::diff_result result = writer.write(file.fd(), name, out);
    return {result, out.bytes()};
}

}  // namespace tvx::test
