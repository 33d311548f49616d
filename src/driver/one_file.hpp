// The rewrite of the file just found: it is opened and read through the
// engine, becomes a file to change at its first occurrence, and is then
// committed at once or left to wait in the group; a file without an
// occurrence is only read.
#pragma once

#include "driver/run_context.hpp"
#include "engine/pass.hpp"
#include "preview/diff_writer.hpp"

namespace tvx::driver {

// The file the search found last becomes the file in process, by its names.
void begin_file(run_context& run);

// Rewrites the file in process by `rule`. Returns once the file is
// committed, waits for its commit, or was left unchanged; every failure
// that ends the run ends it through its stop.
void rewrite_file_or_stop(run_context& run, const engine::replacement_rule& rule);

// The preview of the file in process: the diff of what its rewrite would
// change, by `writer`, nothing written. A failure is a stop, as in the
// rewrite.
void preview_file_or_stop(run_context& run, preview::diff_writer& writer);

// The names of the file in process (or of the last one) are let go of:
// before the next file's are built, and at the end of its filespec.
void clear_file_names(run_context& run);

}  // namespace tvx::driver
