// Feeds arbitrary argument bytes to decode_arg and checks the result
// against the decoding rule written out afresh here.
//
// The argument is what a command line can carry: the bytes up to the first
// zero byte. It is decoded twice, from a NUL-terminated copy of exactly its
// size (as the program gets it from argv) and from a copy without the
// terminator, so that AddressSanitizer reports any read past the argument,
// even of the terminator.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "decode/decode_arg.hpp"

namespace {

using tvx::decode::bad_hex;
using tvx::decode::decoded;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

int digit(char c) {
    c = upper(c);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The rule: a backslash and a second backslash give one backslash; a
// backslash, x or X and two hex digits give that byte; a backslash and any
// other character give that character, the terminator's zero byte at the
// very end included. A bad hex escape shows the two characters after the x
// as typed, a zero byte for each one the argument lacks.
decoded decode_by_rule(const std::string& arg) {
    decoded result;
    const char* s = arg.c_str();  // terminated: s[arg.size()] is 0
    std::size_t i = 0;
    while (s[i] != '\0') {
        if (s[i] != '\\') {
            result.bytes += s[i];
            i += 1;
        } else if (upper(s[i + 1]) == 'X') {
            char high = s[i + 2];
            char low = high == '\0' ? '\0' : s[i + 3];
            if (digit(high) < 0 || digit(low) < 0) {
                return decoded{"", bad_hex{high, low}};
            }
            result.bytes += static_cast<char>(digit(high) * 16 + digit(low));
            i += 4;
        } else {
            result.bytes += s[i + 1];
            if (s[i + 1] == '\0') break;
            i += 2;
        }
    }
    return result;
}

[[noreturn]] void mismatch(const char* what, const std::string& arg) {
    std::fprintf(stderr, "decode_arg mismatch: %s; argument (%zu bytes):", what, arg.size());
    for (unsigned char c : arg) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

void check(const decoded& got, const decoded& want, const std::string& arg) {
    if (got.bytes.size() > arg.size()) mismatch("decoded longer than the argument", arg);
    if (got.bad.has_value() != want.bad.has_value()) mismatch("bad hex escape seen differently", arg);
    if (got.bad) {
        if (got.bad->first != want.bad->first || got.bad->second != want.bad->second) {
            mismatch("bad hex characters differ", arg);
        }
        if (!got.bytes.empty()) mismatch("bytes left after a bad hex escape", arg);
        return;
    }
    if (got.bytes != want.bytes) mismatch("decoded bytes differ", arg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* nul = std::memchr(data, 0, size);
    std::size_t length = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    std::string arg(reinterpret_cast<const char*>(data), length);
    decoded want = decode_by_rule(arg);

    // As from argv: exactly the argument and its terminator.
    auto terminated = std::make_unique<char[]>(length + 1);
    std::memcpy(terminated.get(), arg.data(), length);
    terminated[length] = '\0';
    check(tvx::decode::decode_arg(terminated.get()), want, arg);

    // Without the terminator: even reading it would be past the argument.
    auto bare = std::make_unique<char[]>(length == 0 ? 1 : length);
    std::memcpy(bare.get(), arg.data(), length);
    check(tvx::decode::decode_arg(std::string_view(bare.get(), length)), want, arg);

    // The pair of hex characters on its own, every value.
    if (size >= 2) {
        char high = static_cast<char>(data[0]);
        char low = static_cast<char>(data[1]);
        int expected = digit(high) < 0 || digit(low) < 0 ? -1 : digit(high) * 16 + digit(low);
        if (tvx::decode::hex_pair_value(high, low) != expected) mismatch("hex_pair_value differs", arg);
    }
    return 0;
}
