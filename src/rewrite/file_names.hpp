// The names of a file in process, as every line shows them: the file
// itself, its work file and the backup name (drawn with the work file's,
// never made, and shown by the line of a commit that finds the file
// changed), all in the directory where it was found.
#pragma once

#include <string>
#include <string_view>

namespace tvx::rewrite {

struct file_names {
    std::string orig_name;
    // The directory's prefix until the temporary names are drawn.
    std::string work_name;
    std::string backup_name;
    std::string work_tmp_name;
    std::string backup_tmp_name;
};

// The names of the file `entry` found in the directory that `prefix`
// (as typed, or the path below a tree's start, ending in '/' or empty)
// names.
inline file_names names_of_found(std::string_view prefix, std::string_view entry) {
    file_names names;
    names.orig_name.assign(prefix).append(entry);
    names.work_name.assign(prefix);
    names.backup_name.assign(prefix);
    return names;
}

}  // namespace tvx::rewrite
