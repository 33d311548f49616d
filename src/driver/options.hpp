// The options of the command line: each leading argument that begins with
// `--`, up to the first that does not or up to `--`, which ends them and
// is dropped. A single `-` never starts one.
#pragma once

#include <optional>
#include <string>

namespace tvx::driver {

// The settings of the run that the options give.
struct run_options {
    // A preview: the diff of what the run would change, nothing written.
    bool diff = false;
    // A failure of one file is reported and the run goes on with the next.
    bool keep_going = false;
    // How many files may be in process at once, where given.
    std::optional<unsigned> jobs;
};

struct options_read {
    run_options options;
    // The first argument after the options: the target.
    int operands_at = 1;
    // The line that tells a usage mistake (an unknown option, one given
    // twice, a value it cannot take), when there is one; nothing is then
    // searched.
    std::optional<std::string> mistake;
};

// Reads the options of `argv` (argv[0] is the program).
[[nodiscard]] options_read read_options(int argc, char** argv);

}  // namespace tvx::driver
