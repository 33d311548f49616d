// Turning a target or replacement argument into the bytes it stands for:
// `\\` is one backslash, `\xHH` the byte of two hex digits, and a backslash
// before any other character gives that character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvx::decode {

// The two characters after the x of a bad hex escape, as typed; a zero
// byte stands for each one missing because the argument ended.
struct bad_hex {
    char first;
    char second;
};

struct decoded {
    std::string bytes;            // valid when `bad` is empty
    std::optional<bad_hex> bad;
};

// The value of two hex digits (either case), or -1 when either is no hex
// digit.
int hex_pair_value(char high, char low);

// Decodes `arg`. A backslash at the very end gives a zero byte. Never reads
// past the argument; the result is never longer than it.
decoded decode_arg(std::string_view arg);

}  // namespace tvx::decode
