// What a stop and the break sequence act on, as the run hands it to them:
// the console, the counts their summary prints, and the file they concern,
// by its names and, while it is in process, its rewrite.
#pragma once

#include "rewrite/directory_syncs.hpp"
#include "rewrite/file_names.hpp"
#include "rewrite/file_rewrite.hpp"
#include "stops/command_line.hpp"
#include "stops/summary.hpp"

namespace tvx::console {
class console;
}

namespace tvx::stops {

struct scene {
    console::console& out;
    const command_line& args;
    // The summary's counts of that moment, for the filespec that found the
    // file the stop concerns.
    summary_counts counts;
    // The names the lines show: those of the file the stop concerns, or of
    // the last file (empty before the first and between filespecs).
    const rewrite::file_names& names;
    // Its rewrite, while it is in process or waits: the streams that the
    // clean-up closes and the work file it deletes. None between files.
    rewrite::file_rewrite* file = nullptr;
    // The file in process behind a waiting file that failed: its streams
    // are closed too.
    rewrite::file_rewrite* also_open = nullptr;
    // The directories that received a commit: synced right before the
    // summary, their failures told there.
    rewrite::directory_syncs* syncs = nullptr;
    // Set where a failure let the run go on: it then ends with status 1.
    bool& failure_noted;
    // Set once the break sequence runs: it runs once.
    bool& breaking;
    // The exit status of a stop: 1, or 2 in a preview, as diff has it.
    int failure_status = 1;
};

}  // namespace tvx::stops
