#include "files/naming.hpp"

#include "files/pattern_search.hpp"
#include "platform/temp_names.hpp"
#include "state/file_names.hpp"

namespace tvx::files {

using state::names;

void build_file_names() {
    // A work file that stayed on disk after a failed commit is left alone:
    // the names now speak of the next file, which has no work file yet.
    names.work_file = state::work_file_state::none;
    names.dir = found_directory();
    names.entry_name = found_name();
    names.orig_name.assign(found_prefix()).append(found_name());
    names.work_name.assign(found_prefix());
    names.backup_name.assign(found_prefix());
}

void add_temp_names() {
    // Both names are drawn before the work file exists, so the second must
    // be kept from repeating the first explicitly.
    names.work_tmp_name = platform::draw_temp_name(names.dir->fd(), {});
    names.work_name.append(names.work_tmp_name);
    names.backup_tmp_name = platform::draw_temp_name(names.dir->fd(), names.work_tmp_name);
    names.backup_name.append(names.backup_tmp_name);
}

void record_first_changed() {
    if (names.first_changed_set) return;
    names.first_changed_name = found_path();
    names.first_changed_set = true;
}

}  // namespace tvx::files
