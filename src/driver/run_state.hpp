// The run-wide state that the pattern loop, the summary, the stops and the
// break sequence all read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvx::driver {

struct run_state {
    int saved_argc = 0;
    char** saved_argv = nullptr;
    bool delete_mode = false;
    std::uint32_t files_changed = 0;
    int pattern_index = 0;
    // A failure that let the run go on: the run then ends with status 1.
    bool failure_noted = false;
    std::size_t buffer_size = 0;
    std::vector<unsigned char> in_buffer;
    std::vector<unsigned char> out_buffer;

    const char* target_arg() const { return saved_argv[1]; }
    const char* replacement_arg() const { return saved_argv[2]; }
    const char* current_filespec() const { return saved_argv[pattern_index]; }
};

extern run_state run;

// The figure the buffers are sized from: half of it, in whole thousands of
// bytes, goes to each of the two stream buffers.
inline constexpr std::size_t largest_free_block = 64'000;

constexpr std::size_t buffer_size_for(std::size_t m) { return m / 2 / 1000 * 1000; }

}  // namespace tvx::driver
