// Telling the characters of a name: one whole UTF-8 sequence where the
// name holds a valid one, else one byte; and the code point of each.
#pragma once

#include <cstddef>
#include <string_view>

namespace tvx::platform {

// The length of the character that begins at `at` (< text.size()): 2 to 4
// for a valid UTF-8 sequence (shortest form, no surrogate, at most
// U+10FFFF, not cut off by the end of the text), else 1. Each byte of an
// invalid sequence is a character of its own.
constexpr std::size_t utf8_character_length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    // The range of the second byte is narrower after some leads: that is
    // what keeps out overlong forms, surrogates and code points beyond
    // U+10FFFF.
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if (lead == 0xED) {
        length = 3;
        high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        length = 3;
    } else if (lead == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (lead == 0xF4) {
        length = 4;
        high = 0x8F;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
    } else {
        return 1;
    }
    if (text.size() - at < length) return 1;
    if (byte(1) < low || byte(1) > high) return 1;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 1;
    }
    return length;
}

// The code point of the character that begins at `at`, `length` bytes long
// as utf8_character_length() gives it (a single byte stands for itself).
constexpr char32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length) {
    constexpr unsigned char lead_bits[] = {0, 0xFF, 0x1F, 0x0F, 0x07};
    char32_t value = static_cast<unsigned char>(text[at]) & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i) value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return value;
}

}  // namespace tvx::platform
