// Where a change ends that the writer is about to show. Its removed lines
// come before its added ones, and the added ones come out of the writer's
// own pass as it goes on, so the end must be known first: a pass of its
// own goes ahead from the occurrence that opened the change (after an
// occurrence the engine holds nothing) and stops where the change ends.
#pragma once

#include <cstdint>
#include <span>

#include "preview/file_pass.hpp"
#include "preview/hunk.hpp"
#include "preview/line_tracker.hpp"

namespace tvx::preview {

struct change_end {
    diff_point at;  // where the change ends
    int error = 0;  // errno of a failed read
};

// `at_edit` is the writer's point where the occurrence's edit begins, the
// change not open yet; the change cannot reach past `limit`, the end of
// the hunk.
change_end find_change_end(const file_pass& pass, const diff_point& at_edit, std::uint64_t limit,
                           std::span<unsigned char> buffer);

}  // namespace tvx::preview
