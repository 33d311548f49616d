#include "stops/cleanup.hpp"

#include <cerrno>
#include <cstring>

#include "console/console.hpp"
#include "console/shown.hpp"
#include "stops/stops.hpp"

namespace tvx::stops {

using console::shown;

void close_files(scene& s, rewrite::pending what) {
    int error = s.file != nullptr ? s.file->close_streams(what) : 0;
    if (s.also_open != nullptr && s.also_open != s.file) {
        int also_error = s.also_open->close_streams(what);
        if (error == 0) error = also_error;
    }
    if (error != 0) stop_run(s, stop::close_streams, error);
}

void delete_work_file(scene& s) {
    // Only a work file that this run created and named is removed: an
    // entry that someone else made under a drawn name is never touched,
    // and with no file in process the removal finds nothing.
    int error = s.file != nullptr ? s.file->delete_work_file() : ENOENT;
    if (error == 0) return;
    s.out.say_failure("\n\nERROR: << %s >> deleting work file: %s.\n\n", std::strerror(error),
              shown(s.names.work_name).c_str());
    s.failure_noted = true;
    act_on_break_within(s);
}

void note_unchanged(scene& s) {
    s.out.say_failure("\nFILE: %s was in process but un-modified.\n\n", shown(s.names.orig_name).c_str());
    act_on_break_within(s);
}

void note_disk_space(scene& s) {
    s.out.say_failure("\n(Probably out of disk space.)\n");
    act_on_break_within(s);
}

}  // namespace tvx::stops
