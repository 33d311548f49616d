// The streams that the program has opened, so that they can all be closed
// at once whatever the run is doing.
#pragma once

namespace tvx::platform {

// What closing does with output that has not reached its file yet.
enum class pending { write, drop };

// A stream that the program opened; registered while it is open.
class stream {
public:
    stream() = default;
    stream(const stream&) = delete;
    stream& operator=(const stream&) = delete;
    virtual ~stream() = default;
    // Closes the stream. Returns 0 or the errno of the first failure.
    virtual int close(pending what) = 0;

protected:
    void register_open();
    void register_closed();
};

// Closes every open stream (standard output is not one of them).
// Returns 0, or the errno of the first failure.
[[nodiscard]] int close_all_streams(pending what);

}  // namespace tvx::platform
