// How a name, a filespec or an argument shows in a message. On a terminal
// each byte of what would act on it is written \xHH (upper-case hex): the
// control bytes below 0x20 and 0x7F, so that a file name cannot move the
// cursor, retitle the window or clear the screen; the C1 controls
// (U+0080 to U+009F, U+009B being a one-character CSI); the bidirectional
// controls, which reorder the text that follows; and each byte that is
// not part of a valid UTF-8 sequence, which a terminal may take for part
// of either. Every other character, UTF-8 included, shows as it is. To a
// pipe or a file the bytes go out as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tvx::console {

// Where the messages go, as far as showing a name is concerned.
enum class console_kind { terminal, plain };

// Standard output's kind, looked at once per run.
console_kind standard_output_kind();

// One character of a text as a terminal must get it: a whole UTF-8
// sequence, or one byte where none begins.
struct character {
    std::size_t length;
    // Each of its bytes is to be written \xHH.
    bool escaped;
};

// The character that begins at `at` (< text.size()).
character character_at(std::string_view text, std::size_t at);

// Appends `text` to `out` as a terminal must get it.
void append_escaped(std::string_view text, std::string& out);

// The text as a message must show it, for a "%s". Only a text with
// something to escape bound for a terminal is copied; otherwise this is
// the text itself, with no allocation. A temporary lives to the end of the
// message:
//     say("... < %s >.", console::shown(filespec).c_str());
class shown {
public:
    explicit shown(const char* text, console_kind kind = standard_output_kind());
    explicit shown(const std::string& text, console_kind kind = standard_output_kind())
        : shown(text.c_str(), kind) {}
    // `text_` may point into `escaped_`.
    shown(const shown&) = delete;
    shown& operator=(const shown&) = delete;

    const char* c_str() const noexcept { return text_; }

private:
    std::string escaped_;
    const char* text_;
};

// One character of a message that stands alone, one byte, for a "%s%c"
// in the place of a "%c": on a terminal a control byte is \xHH, the zero
// byte too, and so is a byte from 0x80 up, which alone is no UTF-8
// character; elsewhere the byte itself, the zero byte too (which a "%s"
// alone could not write).
class shown_char {
public:
    explicit shown_char(char c, console_kind kind = standard_output_kind());

    const char* lead() const noexcept { return lead_; }
    char last() const noexcept { return last_; }

private:
    char lead_[4] = {};
    char last_;
};

}  // namespace tvx::console
