// Console output: every message is formatted, written in full and flushed
// at once, so a terminal shows each line as it happens. A message is only
// a message: it never acts on a break request; the caller looks where the
// program's check points are.
//
// A message is either the run's own report (the filespec lines, the
// announcements and counts, the summaries) or one that reports a failure
// (an error line and its notices). Both go to standard output; in a
// preview, whose standard output carries the diff alone, the reports are
// left out and the failures go to standard error.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace tvx::console {

class progress_line;

class console {
public:
    // `progress` (none off a terminal) is wiped before every byte of
    // output.
    explicit console(progress_line* progress = nullptr) : progress_(progress) {}
    console(const console&) = delete;
    console& operator=(const console&) = delete;

    // From now on a preview's: see above.
    void become_preview() noexcept { preview_ = true; }

    // Prints one message of the run's own. Write errors are not looked at
    // (a closed pipe must not stop the run). The error number is left as
    // it was.
    [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);

    // Prints one message that reports a failure.
    [[gnu::format(printf, 2, 3)]] void say_failure(const char* format, ...);

    // Writes bytes of a preview's diff to standard output, as they stand.
    void write_diff(std::string_view bytes);

    // While `into` is set, messages are added to it instead of written:
    // the lines of a file that must wait for the files ahead of it.
    // nullptr writes again.
    void hold_messages(std::string* into) noexcept { held_ = into; }

    // Writes text that was held, as it stands.
    void write_held(std::string_view text);

private:
    enum class kind { report, failure };

    void vsay(kind what, const char* format, va_list args);
    void write_out(int fd, std::string_view text);

    progress_line* progress_;
    std::string* held_ = nullptr;
    bool preview_ = false;
};

}  // namespace tvx::console
