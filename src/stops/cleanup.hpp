// The steps from which every stop and the break sequence are built.
#pragma once

#include "rewrite/work_stream.hpp"
#include "stops/scene.hpp"

namespace tvx::stops {

// Closes the streams of the file in process; standard output stays open.
// A failure ends the run at once with its own line (exit status 1).
void close_files(scene& s, rewrite::pending what);

// Removes the work file that this run created. A failure (or no such work
// file) prints its line and the caller goes on.
void delete_work_file(scene& s);

// Names the file in process as left unchanged.
void note_unchanged(scene& s);

// The hint that the disk may be full.
void note_disk_space(scene& s);

}  // namespace tvx::stops
