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
    // Only a work file that this run created and named is removed: an
    // entry that someone else made under a drawn name is never touched,
    // and with no file in process the removal finds nothing.
    using state::work_file_state;
    int error = ENOENT;
    switch (names.work_file) {
    case work_file_state::not_yet:
    case work_file_state::unnamed: return;
    case work_file_state::named:
        error = platform::remove_name(names.dir->fd(), names.work_tmp_name);
        if (error == 0 || error == ENOENT) names.work_file = work_file_state::none;
        if (error == 0) return;
        break;
    case work_file_state::none: break;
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
