#include "console/shown.hpp"

#include <algorithm>

#include "platform/terminal.hpp"

namespace tvx::console {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

}  // namespace

console_kind standard_output_kind() {
    static const console_kind kind = platform::is_terminal(platform::standard_output) ? console_kind::terminal : console_kind::plain;
    return kind;
}

void append_escaped(std::string_view text, std::string& out) {
    for (char c : text) {
        if (!is_control_byte(c)) {
            out += c;
            continue;
        }
        auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += hex_digits[byte >> 4];
        out += hex_digits[byte & 0x0F];
    }
}

shown::shown(const char* text, console_kind kind) : text_(text) {
    if (kind != console_kind::terminal) return;
    std::string_view view(text);
    if (std::none_of(view.begin(), view.end(), is_control_byte)) return;
    append_escaped(view, escaped_);
    text_ = escaped_.c_str();
}

shown_char::shown_char(char c, console_kind kind) : last_(c) {
    if (kind != console_kind::terminal || !is_control_byte(c)) return;
    auto byte = static_cast<unsigned char>(c);
    lead_[0] = '\\';
    lead_[1] = 'x';
    lead_[2] = hex_digits[byte >> 4];
    last_ = hex_digits[byte & 0x0F];
}

}  // namespace tvx::console
