/*
 * Keeps the one shared set of file names and resets it between filespecs, all but `pattern_dir`,
 * which stays.
 */
#include "state/file_names.hpp"

namespace tvx::state {

file_names names;

void clear_pattern_names() {
    names.first_changed_set = false;
    names.work_file = work_file_state::none;
    names.work_tmp_name.clear();
    names.work_name.clear();
    names.backup_tmp_name.clear();
    names.backup_name.clear();
    names.first_changed_name.clear();
    names.orig_name.clear();
    names.entry_name.clear();
    // Drops this share only; other holders keep the directory alive.
    names.dir.reset();
}

}  // namespace tvx::state
