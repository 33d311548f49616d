// Console output: every message is formatted, written to standard output in
// full and flushed at once, so a terminal shows each line as it happens.
// A message is only a message: it never acts on a break request; the
// caller looks where the program's check points are.
#pragma once

#include <string>
#include <string_view>

namespace tvx::console {

class progress_line;

class console {
public:
    // `progress` (none off a terminal) is wiped before every byte of
    // standard output.
    explicit console(progress_line* progress = nullptr) : progress_(progress) {}
    console(const console&) = delete;
    console& operator=(const console&) = delete;

    // Prints one message. Write errors are not looked at (a closed pipe
    // must not stop the run). The error number is left as it was.
    [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);

    // While `into` is set, messages are added to it instead of written:
    // the lines of a file that must wait for the files ahead of it.
    // nullptr writes again.
    void hold_messages(std::string* into) noexcept { held_ = into; }

    // Writes text that was held, as it stands.
    void write_held(std::string_view text);

private:
    void write_out(std::string_view text);

    progress_line* progress_;
    std::string* held_ = nullptr;
};

}  // namespace tvx::console
