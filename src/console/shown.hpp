// How a name, a filespec or an argument shows in a message. On a terminal
// each byte below 0x20 and the byte 0x7F is written \xHH (upper-case hex),
// so that a file name cannot move the cursor, retitle the window or clear
// the screen; to a pipe or a file the bytes go out as they are.
#pragma once

#include <string>
#include <string_view>

namespace tvx::console {

// Where the messages go, as far as showing a name is concerned.
enum class console_kind { terminal, plain };

// Standard output's kind, looked at once per run.
console_kind standard_output_kind();

constexpr bool is_control_byte(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Appends `text` to `out` with each control byte as \xHH.
void append_escaped(std::string_view text, std::string& out);

// The text as a message must show it, for a "%s". Only a text with a
// control byte bound for a terminal is copied; otherwise this is the text
// itself, with no allocation. A temporary lives to the end of the message:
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

// One character of a message, for a "%s%c" in the place of a "%c": on a
// terminal a control byte is \xHH, the zero byte too, and elsewhere the
// byte itself, the zero byte too (which a "%s" alone could not write).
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
