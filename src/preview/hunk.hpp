// One hunk as the search hands it to the writer: its lines, where it ends
// in the old file, and where its pass may begin.
#pragma once

#include <cstdint>
#include <limits>

#include "preview/diff_printer.hpp"
#include "preview/line_tracker.hpp"

namespace tvx::preview {

// A point of the old file where the engine holds nothing, and the new
// offset where its output stands there.
struct engine_point {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

// The lines of context around each change.
constexpr std::uint64_t context_lines = 3;

struct hunk {
    hunk_range lines;
    // The old offset where its last line ends, and whether that is the
    // end of the file (where an edit may still add lines).
    std::uint64_t end = 0;
    bool ends_file = false;
    // Where its pass begins: a point at or before its first line where the
    // engine holds nothing (hunk_search.cpp tells which points are), and
    // the lines as they stand there.
    engine_point restart;
    diff_point restart_lines;
    // A point where the engine holds nothing before the occurrence of the
    // edit that opened its first change: a pass that makes the added lines
    // of any of its changes again may begin there.
    engine_point before_first_edit;
};

// Where a pass over a stretch that ends at `end` must stop reading: every
// occurrence that begins before `end` lies whole before it. A pass that
// reads only up to `end` would keep the bytes of an occurrence that
// reaches past it; one that reads further finds the same occurrences
// before `end` and keeps the same bytes, whichever rule the engine
// follows: up to there its input and so its steps are those of the whole
// pass, and any bytes it holds at its end began at or after `end`.
inline std::uint64_t reach_of(std::uint64_t end, const occurrence_edit& edit) {
    const std::uint64_t more = edit.target_size - 1;
    return end > std::numeric_limits<std::uint64_t>::max() - more ? end : end + more;
}

// What a pass came to, when it did not simply end.
struct pass_failure {
    enum class kind { none, refused, read, changed_while_read } what = kind::none;
    int error = 0;

    explicit operator bool() const noexcept { return what != kind::none; }
};

}  // namespace tvx::preview
