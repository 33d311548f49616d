// Naming the file in process: its own path, the prefixes of its work file
// and backup name, the two temporary names, and the record of the first
// file changed under the file specification.
#pragma once

namespace tvx::files {

// Names the file just found: `orig_name` in full, `work_name` and
// `backup_name` as the directory prefix.
void build_file_names();

// Draws the two temporary names and appends them to the prefixes.
void add_temp_names();

// Records the file in process as the first changed under this file
// specification, unless one is recorded already.
void record_first_changed();

}  // namespace tvx::files
