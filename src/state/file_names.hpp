// The names of the file in process: the file itself, its work file and the
// backup name it is parked under during the commit, all in the directory
// of the file specification; and the first file changed under it. The
// stops and the break sequence read them whatever they hold.
#pragma once

#include <string>

namespace tvx::state {

struct file_names {
    std::string pattern_dir;      // as typed, up to and including the last '/'
    std::string orig_name;
    std::string work_name;
    std::string backup_name;
    std::string work_tmp_name;
    std::string backup_tmp_name;
    std::string first_changed_name;
    bool first_changed_set = false;
    // The work file under `work_name` was created by this run and is still
    // there: only then may it be removed.
    bool work_file_exists = false;
};

extern file_names names;

// Forgets every name at the end of a file specification.
void clear_pattern_names();

}  // namespace tvx::state
