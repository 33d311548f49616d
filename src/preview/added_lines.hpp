// The added lines of a change, made again: a pass from a point where the
// engine holds nothing, whose output from the change's first added byte
// to its last is written as added lines. They cannot be written as the
// writer's own pass makes them, since the removed lines come first and the
// end of the change is known only once its lines are past.
#pragma once

#include <cstdint>
#include <span>

#include "preview/diff_printer.hpp"
#include "preview/file_pass.hpp"
#include "preview/hunk.hpp"

namespace tvx::preview {

// Writes the new file's bytes [begin, end) as added lines, from a pass
// that begins at `from` (from.output <= begin).
[[nodiscard]] pass_failure write_added_lines(const file_pass& pass, diff_printer& printer, engine_point from,
                                             std::uint64_t begin, std::uint64_t end,
                                             std::span<unsigned char> buffer);

}  // namespace tvx::preview
