// The run-wide state: the command line, the counts and flags that the
// pattern loop, the summary, the stops and the break sequence all read,
// and the two stream buffers that serve every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvx::state {

// The command line: the program, the target and the replacement as typed,
// then the filespecs.
inline constexpr int target_index = 1;
inline constexpr int replacement_index = 2;
inline constexpr int first_filespec_index = 3;

// The two buffers of the streams of the file in process.
struct stream_buffers {
    std::span<unsigned char> in;
    std::span<unsigned char> out;
};

struct run_state {
    int saved_argc = 0;
    char** saved_argv = nullptr;
    // Set by the pattern loop, never cleared: see selects_delete_mode.
    bool delete_mode = false;
    std::uint32_t files_changed = 0;
    // 0 until the pattern loop begins, then the filespec in process.
    int pattern_index = 0;
    // A failure that let the run go on: the run then ends with status 1.
    bool failure_noted = false;
    std::vector<unsigned char> in_buffer;
    std::vector<unsigned char> out_buffer;

    const char* target_arg() const { return saved_argv[target_index]; }
    const char* replacement_arg() const { return saved_argv[replacement_index]; }
    const char* current_filespec() const { return saved_argv[pattern_index]; }
    stream_buffers buffers() { return {in_buffer, out_buffer}; }
};

// The one run of the program.
extern run_state current;

// Each of the two stream buffers, in bytes, the build's one figure: a
// power of two and whole pages, since the disk takes writes of such pieces
// markedly faster than of any other size.
inline constexpr std::size_t buffer_size = TVX_BUFFER_SIZE;
static_assert(buffer_size >= 4096 && (buffer_size & (buffer_size - 1)) == 0);

}  // namespace tvx::state
