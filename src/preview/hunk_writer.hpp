// Writes the hunks of one file, each from a pass of its own over the
// hunk's stretch of the file: the labels before the first one, then each
// hunk's header and lines. No line is held: unchanged and removed lines
// are read again from the file by their offsets, and the added lines of
// each change come from a pass that makes them again (added_lines.hpp).
#pragma once

#include <span>
#include <string_view>

#include "preview/diff_printer.hpp"
#include "preview/file_pass.hpp"
#include "preview/hunk.hpp"

namespace tvx::preview {

struct writer_buffers {
    std::span<unsigned char> pass;    // the hunk's pass
    std::span<unsigned char> added;   // the pass that makes a change's added lines
    std::span<unsigned char> reread;  // lines read again
};

class hunk_writer {
public:
    hunk_writer(const file_pass& pass, diff_printer& printer, std::string_view name, writer_buffers buffers) noexcept
        : pass_(pass), printer_(printer), name_(name), buffers_(buffers) {}

    [[nodiscard]] pass_failure write(const hunk& h);

    bool wrote_any() const noexcept { return wrote_any_; }

private:
    const file_pass& pass_;
    diff_printer& printer_;
    std::string_view name_;
    writer_buffers buffers_;
    bool wrote_any_ = false;
};

}  // namespace tvx::preview
