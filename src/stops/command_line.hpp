// The command line: the program, the target and the replacement as typed,
// then the filespecs. Every line that names the strings or a filespec
// shows these texts as typed (a filespec upper-cased once its search has
// begun), never the decoded bytes.
#pragma once

namespace tvx::stops {

inline constexpr int target_index = 1;
inline constexpr int replacement_index = 2;
inline constexpr int first_filespec_index = 3;

struct command_line {
    int argc = 0;
    char** argv = nullptr;

    const char* target_arg() const { return argv[target_index]; }
    const char* replacement_arg() const { return argv[replacement_index]; }
    char* filespec(int index) const { return argv[index]; }
};

}  // namespace tvx::stops
