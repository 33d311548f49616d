// How a partial match of the target falls back when the next byte does not
// continue it: to the longest shorter partial match that the bytes already
// held end with (a border: a start of the target that is also an end of
// the bytes held). Made once from the target, so that a failed partial
// match never reads a byte again.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tvx::engine {

class target_borders {
public:
    target_borders() = default;

    explicit target_borders(std::string_view target)
        : target_(reinterpret_cast<const unsigned char*>(target.data()), target.size()),
          border_(target.size() + 1, 0) {
        // border_[k] is the longest border of the first k bytes, shorter
        // than k; each one is found from the one before.
        std::size_t held = 0;
        for (std::size_t k = 1; k < target_.size(); ++k) {
            while (held > 0 && target_[k] != target_[held]) held = border_[held];
            if (target_[k] == target_[held]) ++held;
            border_[k + 1] = held;
        }
    }

    // How many bytes of the target are matched once `c` follows `held`
    // matched bytes (held < the target's length): held + 1 where c
    // continues the match, the target's length at an occurrence; else the
    // longest border that c continues, plus one, or 0 when c continues
    // none.
    std::size_t after(std::size_t held, unsigned char c) const {
        while (held > 0 && target_[held] != c) held = border_[held];
        return target_[held] == c ? held + 1 : 0;
    }

    // The same after each byte of `bytes` in turn, none of which completes
    // an occurrence.
    std::size_t after(std::size_t held, std::span<const unsigned char> bytes) const {
        for (unsigned char c : bytes) held = after(held, c);
        return held;
    }

private:
    std::span<const unsigned char> target_;
    std::vector<std::size_t> border_;
};

}  // namespace tvx::engine
