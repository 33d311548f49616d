// The ASCII rule of upper-casing: only 'a' to 'z' change, to 'A' to 'Z';
// every other byte, those from 128 up included, stays as it is.
#pragma once

namespace tvx::platform {

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper-cases a NUL-terminated text where it stands.
inline void ascii_upper_in_place(char* text) {
    for (; *text != '\0'; ++text) *text = ascii_upper(*text);
}

}  // namespace tvx::platform
