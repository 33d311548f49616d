// A 64-bit digest of a stream of bytes, taken piece by piece as they come:
// the published XXH64 with seed 0, fast (four independent lanes of eight
// bytes) and well mixed, not cryptographic. It tells whether a file's
// bytes are still those that were read, where its time stamps cannot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tvx::rewrite {

class content_digest {
public:
    content_digest();

    // Takes the next bytes of the stream, in any pieces.
    void add(std::span<const unsigned char> bytes);

    // The digest of every byte taken so far.
    [[nodiscard]] std::uint64_t value() const;

private:
    void add_stripe(const unsigned char* stripe);

    std::array<std::uint64_t, 4> lanes_;
    // The start of a stripe of 32 bytes that is not complete yet.
    std::array<unsigned char, 32> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace tvx::rewrite
