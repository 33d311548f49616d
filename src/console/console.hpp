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

    // Prints one message of the run's own. A failed write does not stop
    // the run (its files matter more than its messages): the first failure
    // on standard output is noted for the end of the run, and the later
    // messages are written all the same. The error number is left as it
    // was.
    [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);

    // Prints one message that reports a failure, the same way.
    [[gnu::format(printf, 2, 3)]] void say_failure(const char* format, ...);

    // Prints one message on standard error, the same way; its failure is
    // not noted (there is nowhere left to tell it).
    [[gnu::format(printf, 2, 3)]] void say_on_standard_error(const char* format, ...);

    // Writes bytes of a preview's diff to standard output, as they stand;
    // a failure is noted as a message's is.
    void write_diff(std::string_view bytes);

    // While `into` is set, messages for standard output are added to it
    // instead of written: the lines of a file that must wait for the files
    // ahead of it. nullptr writes again.
    void hold_messages(std::string* into) noexcept { held_ = into; }

    // Writes text that was held, as it stands.
    void write_held(std::string_view text);

    // The run ends: the progress line goes, and no message brings it back.
    void end_progress();

    // The error number of the first write to standard output that failed,
    // or 0. A reader that went away (EPIPE, as under `| head`) is no
    // failure: nobody is left to miss the output. Nor is a write that a
    // break request cut short: the break sequence follows.
    int output_error() const noexcept { return output_error_; }

private:
    enum class kind { report, failure };

    void vsay(kind what, const char* format, va_list args);
    void format_and_write(int fd, const char* format, va_list args);
    void write_out(int fd, std::string_view text);

    progress_line* progress_;
    std::string* held_ = nullptr;
    bool preview_ = false;
    int output_error_ = 0;
};

}  // namespace tvx::console
