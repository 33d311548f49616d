// The steps from which every stop and the break sequence are built.
#pragma once

#include "platform/stream_registry.hpp"

namespace tvx::stops {

// Closes every stream the program opened; standard output stays open. A
// failure ends the run at once with its own line (exit status 1).
void close_files(platform::pending what);

// Removes the work file that this run created. A failure (or no such work
// file) prints its line and the caller goes on.
void delete_work_file();

// Names the file in process as left unchanged.
void note_unchanged();

// The hint that the disk may be full.
void note_disk_space();

}  // namespace tvx::stops
