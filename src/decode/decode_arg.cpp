#include "decode/decode_arg.hpp"

#include "platform/ascii.hpp"

namespace tvx::decode {
namespace {

using platform::ascii_upper;

int hex_digit_value(char c) {
    c = ascii_upper(c);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int hex_pair_value(char high, char low) {
    int h = hex_digit_value(high);
    int l = hex_digit_value(low);
    if (h < 0 || l < 0) return -1;
    return h * 16 + l;
}

decoded decode_arg(std::string_view arg) {
    decoded result;
    result.bytes.reserve(arg.size());
    // A character past the end reads as the terminating zero byte, as in
    // the argument's own C string, and nothing beyond it is looked at.
    auto at = [&](std::size_t i) { return i < arg.size() ? arg[i] : '\0'; };
    std::size_t i = 0;
    while (i < arg.size()) {
        if (arg[i] != '\\') {
            result.bytes.push_back(arg[i++]);
            continue;
        }
        char next = at(i + 1);
        if (ascii_upper(next) == 'X') {
            char high = at(i + 2);
            char low = high == '\0' ? '\0' : at(i + 3);
            int value = hex_pair_value(high, low);
            if (value < 0) {
                result.bad = bad_hex{high, low};
                result.bytes.clear();
                return result;
            }
            result.bytes.push_back(static_cast<char>(value));
            i += 4;
            continue;
        }
        // A second backslash, or any other character (the terminator's zero
        // byte at the very end), stands for itself.
        result.bytes.push_back(next);
        i += 2;
    }
    return result;
}

}  // namespace tvx::decode
