#include "stops/cleanup.hpp"

#include <cerrno>
#include <cstring>

#include "platform/console.hpp"
#include "platform/file_ops.hpp"
#include "platform/shown.hpp"
#include "state/file_names.hpp"
#include "state/run_state.hpp"
#include "stops/stops.hpp"

namespace tvx::stops {

using platform::say;
using state::names;

void close_files(platform::pending what) {
    if (int error = platform::close_all_streams(what)) stop_run(stop::close_streams, error);
}

void delete_work_file() {
    // Only a work file that this run created is removed: an entry that
    // someone else made under a drawn name is never touched, and its
    // absence reads as a removal that found nothing.
    int error = ENOENT;
    if (names.work_file_exists) {
        error = platform::remove_name(names.work_name);
        if (error == 0 || error == ENOENT) names.work_file_exists = false;
        if (error == 0) return;
    }
    say("\n\nERROR: << %s >> deleting work file: %s.\n\n", std::strerror(error),
        platform::shown(names.work_name).c_str());
    state::current.failure_noted = true;
}

void note_unchanged() {
    say("\nFILE: %s was in process but un-modified.\n\n", platform::shown(names.orig_name).c_str());
}

void note_disk_space() { say("\n(Probably out of disk space.)\n"); }

}  // namespace tvx::stops
