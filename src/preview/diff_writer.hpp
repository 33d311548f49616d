// The preview of a run: for each file, the unified diff of what the run
// would change in it, as `diff -u` writes it with git's labels, found by
// the program's own engine, so by the same matching as the real run.
//
// Memory stays the same whatever the file: a few buffers of a fixed size,
// and no line, hunk or list of occurrences is ever held. The file is read
// by offset, several times over where it changes: a pass over the whole
// file finds each hunk's lines (hunk_search.hpp), a pass over the hunk
// writes it (hunk_writer.hpp), reading its unchanged and removed lines
// again from the file, and a pass for each change makes its added lines
// again (added_lines.hpp), since the removed lines come first.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "engine/pass.hpp"
#include "preview/diff_output.hpp"
#include "preview/diff_result.hpp"
#include "preview/occurrence_edit.hpp"

namespace tvx::console {
class progress_line;
}

namespace tvx::preview {

// A file whose first bytes, old or new, hold a zero byte is binary.
constexpr std::size_t binary_probe_size = 8000;

class diff_writer {
public:
    static constexpr std::size_t default_buffer_size = 64 * 1024;

    // `rule` must outlive the writer (its strings are the run's). Each of
    // the writer's five buffers has `buffer_size` bytes.
    diff_writer(const engine::replacement_rule& rule, diff_style style,
                std::size_t buffer_size = default_buffer_size);

    // Writes the diff of the file open for reading on `input_fd`, shown as
    // `orig_name`, to `out`: nothing for a file that would not change, the
    // labels and hunks for a text file, one line for a binary one. The
    // descriptor's own offset is not used or moved. The one pass that reads
    // the whole file once tells its reads to `progress`, where there is
    // one. A break request to act on ends it as a read failure with EINTR.
    diff_result write(int input_fd, std::string_view orig_name, diff_output& out,
                      console::progress_line* progress = nullptr);

private:
    engine::replacement_rule rule_;
    occurrence_edit edit_;
    diff_style style_;
    std::size_t buffer_size_;
    std::unique_ptr<unsigned char[]> buffers_;
};

}  // namespace tvx::preview
