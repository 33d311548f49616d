// The escapes that other tools read as control characters: here `\n`,
// `\t`, `\r` and `\0` give the letter (a backslash before any character
// but x gives that character), so each one that the target or the
// replacement holds earns a note before the run begins, telling the hex
// escape that gives the control character.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "decode/decode_arg.hpp"

namespace tvx::decode {

// The letters among n, t, r and 0 that an escape of the target or of the
// replacement gives, each once, in the order decoding meets them: the
// target first, each up to a bad hex escape, where decoding ends the run
// (so a bad target leaves the replacement undecoded).
inline std::string noted_letters(std::string_view target_arg, std::string_view replacement_arg) {
    std::string letters;
    for (std::string_view arg : {target_arg, replacement_arg}) {
        // As decoding reads the argument: past its end is the terminating
        // zero byte.
        auto at = [arg](std::size_t i) { return i < arg.size() ? arg[i] : '\0'; };
        for (std::size_t i = 0; i < arg.size(); ++i) {
            if (arg[i] != '\\') continue;
            char next = at(i + 1);
            if (next == 'x' || next == 'X') {
                char high = at(i + 2);
                char low = high == '\0' ? '\0' : at(i + 3);
                if (hex_pair_value(high, low) < 0) return letters;
                i += 3;
                continue;
            }
            if (std::string_view("ntr0").find(next) != std::string_view::npos &&
                letters.find(next) == std::string::npos) {
                letters += next;
            }
            ++i;
        }
    }
    return letters;
}

// The note lines for noted_letters(), one each, in its order.
inline std::string escape_notes(std::string_view target_arg, std::string_view replacement_arg) {
    struct control {
        char letter;
        const char* name;
        unsigned value;
    };
    static constexpr control controls[] = {
        {'n', "line feed", 0x0A}, {'t', "tab", 0x09}, {'r', "carriage return", 0x0D}, {'0', "zero byte", 0x00}};
    std::string notes;
    for (char letter : noted_letters(target_arg, replacement_arg)) {
        for (const control& c : controls) {
            if (c.letter != letter) continue;
            char line[80];
            int length = std::snprintf(line, sizeof line, "tvx: note: \\%c is the letter %c here; a %s is \\x%02X\n",
                                       c.letter, c.letter, c.name, c.value);
            notes.append(line, static_cast<std::size_t>(length));
        }
    }
    return notes;
}

}  // namespace tvx::decode
