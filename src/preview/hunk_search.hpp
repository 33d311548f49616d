// The pass over the whole file that finds its hunks: the changes with
// three lines of context, two changes in one hunk when at most six
// unchanged lines lie between them, as `diff -u` groups them. It holds one
// hunk at a time, a few numbers; each hunk goes to the writer once it is
// complete.
#pragma once

#include <span>

#include "preview/file_pass.hpp"
#include "preview/hunk.hpp"
#include "preview/hunk_writer.hpp"

namespace tvx::preview {

[[nodiscard]] pass_failure search_hunks(const file_pass& pass, hunk_writer& writer, std::span<unsigned char> buffer);

}  // namespace tvx::preview
