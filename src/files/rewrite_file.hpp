// The safe rewrite of one file: it is only read, its new contents go to a
// work file beside it from its first occurrence on, and only a complete,
// durable work file takes its name.
#pragma once

#include "engine/pass.hpp"
#include "state/run_state.hpp"

namespace tvx::files {

// What became of the file.
enum class rewrite_outcome {
    unchanged,      // no occurrence: the file was only read
    changed,        // committed, its count line printed
    not_committed,  // its work file could not take its name; the file keeps
                    // it, the work file stays, the failure is reported
    waiting,        // complete, it waits in the group for its commit, which
                    // is counted then
};

// The target and the replacement as typed, for the announcement line.
struct typed_strings {
    const char* target;
    const char* replacement;
};

// Rewrites the file named by `state::names.orig_name` by `rule`, through
// `buffers`. Returns once the file is committed or left unchanged; every
// fatal failure ends the run through its stop.
rewrite_outcome rewrite_file(const engine::replacement_rule& rule, const typed_strings& typed,
                             state::stream_buffers buffers);

}  // namespace tvx::files
