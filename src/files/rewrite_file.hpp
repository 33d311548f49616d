// The safe rewrite of one file: it is only read, its new contents go to a
// work file beside it, and only a complete, durable work file takes its
// name, through a backup name that keeps the old contents until then.
#pragma once

#include "engine/pass.hpp"

namespace tvx::files {

// Rewrites the file named by `names.orig_name` by `rule`. Returns once the
// file is committed or left unchanged; every fatal failure ends the run.
void rewrite_file(const engine::replacement_rule& rule);

}  // namespace tvx::files
