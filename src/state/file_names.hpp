// The names of the file in process: the file itself, its work file and the
// backup name it is parked under during the commit, all in the directory
// of the file specification; and the first file changed under it. The
// stops and the break sequence read them whatever they hold.
#pragma once

#include <memory>
#include <string>

#include "platform/directory.hpp"

namespace tvx::state {

// What a removal of the work file finds, as the stops and the break see
// it.
enum class work_file_state {
    // No file in process (before the first, between two files): there is
    // no work file to remove.
    none,
    // A file is in process without an occurrence so far, so without a work
    // file: nothing to remove, and nothing to say.
    not_yet,
    // Made without a name: it vanishes when its descriptor is closed.
    unnamed,
    // Under `work_name`, made or named by this run: removed by that name.
    named,
};

struct file_names {
    std::string pattern_dir;      // as typed, up to and including the last '/'
    std::string orig_name;
    std::string work_name;
    std::string backup_name;
    std::string work_tmp_name;
    std::string backup_tmp_name;
    std::string first_changed_name;
    bool first_changed_set = false;
    work_file_state work_file = work_file_state::none;
    // The directory that the search read, held for as long as the names
    // speak of a file in it: every operation on the file, its work file
    // and its backup goes through it.
    std::shared_ptr<const platform::directory> dir;
    // The file's own name in `dir`.
    std::string entry_name;
};

extern file_names names;

// Forgets every name at the end of a file specification.
void clear_pattern_names();

}  // namespace tvx::state
