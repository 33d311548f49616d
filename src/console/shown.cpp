/*
 * Finds the characters that a terminal must not get as they are and spells their bytes as \xHH.
 * character_at alone makes that judgement; the string and single-character wrappers both go by it,
 * and only for a terminal. Texts are walked by the length it returns, so a UTF-8 sequence is kept
 * or escaped as a whole.
 */
#include "console/shown.hpp"

#include "platform/terminal.hpp"
#include "platform/utf8.hpp"

namespace tvx::console {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// The characters that act on a terminal or reorder the text after them
// without being control bytes.
struct code_points {
    char32_t first, last;
};
constexpr code_points escaped_characters[] = {
    {0x0080, 0x009F},  // the C1 controls
    {0x061C, 0x061C},  // arabic letter mark
    {0x200E, 0x200F},  // left-to-right and right-to-left marks
    {0x202A, 0x202E},  // embeddings, pop, overrides
    {0x2066, 0x2069},  // isolates
};

// Both ends of a range belong to it, so a single character is listed with first equal to last.
bool is_escaped_character(char32_t value) {
    for (const code_points& range : escaped_characters) {
        if (value >= range.first && value <= range.last) return true;
    }
    return false;
}

void append_hex_escape(unsigned char byte, std::string& out) {
    out += "\\x";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

}  // namespace

console_kind standard_output_kind() {
    static const console_kind kind = platform::is_terminal(platform::standard_output) ? console_kind::terminal : console_kind::plain;
    return kind;
}

character character_at(std::string_view text, std::size_t at) {
    std::size_t length = platform::utf8_character_length(text, at);
    if (length == 1) {
        // A byte from 0x80 up that begins no valid sequence stands alone.
        auto byte = static_cast<unsigned char>(text[at]);
        // The upper test takes in 0x7F as well as every lone byte from 0x80 up.
        return {1, byte < 0x20 || byte >= 0x7F};
    }
    return {length, is_escaped_character(platform::utf8_code_point(text, at, length))};
}

void append_escaped(std::string_view text, std::string& out) {
    for (std::size_t at = 0; at < text.size();) {
        character c = character_at(text, at);
        if (c.escaped) {
            // The encoded bytes are escaped, not the code point: U+009B comes out as \xC2\x9B.
            for (std::size_t i = 0; i < c.length; ++i) append_hex_escape(static_cast<unsigned char>(text[at + i]), out);
        } else {
            out.append(text.substr(at, c.length));
        }
        at += c.length;
    }
}

// Unless something is escaped, text_ stays the caller's pointer, so the caller's text must outlive
// this object.
shown::shown(const char* text, console_kind kind) : text_(text) {
    if (kind != console_kind::terminal) return;
    std::string_view view(text);
    std::size_t at = 0;
    while (at < view.size()) {
        character c = character_at(view, at);
        if (c.escaped) break;
        at += c.length;
    }
    if (at == view.size()) return;
    // The part already scanned needs no escaping and is copied as it stands; the rest is judged
    // character by character.
    escaped_.assign(view.substr(0, at));
    append_escaped(view.substr(at), escaped_);
    // Taken only once escaped_ is complete, since appending may move its buffer.
    text_ = escaped_.c_str();
}

shown_char::shown_char(char c, console_kind kind) : last_(c) {
    // The view holds one byte, so a byte that would start a longer sequence is judged alone and
    // escaped.
    if (kind != console_kind::terminal || !character_at(std::string_view(&c, 1), 0).escaped) return;
    auto byte = static_cast<unsigned char>(c);
    // The escape is split over both members: for 0x07, lead_ holds "\x0" and last_ is '7'. The
    // fourth element of lead_ stays zero and ends the string; with no escape lead_ is empty.
    lead_[0] = '\\';
    lead_[1] = 'x';
    lead_[2] = hex_digits[byte >> 4];
    last_ = hex_digits[byte & 0x0F];
}

}  // namespace tvx::console
