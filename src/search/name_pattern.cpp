#include "search/name_pattern.hpp"

#include <bitset>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/utf8.hpp"

namespace tvx::search {
namespace {

using platform::ascii_upper;

// A set of positions in a name, 0 up to its length. On the stack for every
// name a Linux directory can hold (255 bytes); longer ones, which only a
// caller of its own can bring, take the heap.
class position_set {
public:
    explicit position_set(std::size_t positions) {
        if (positions > small_.size()) large_.resize(positions);
    }
    bool has(std::size_t at) const { return large_.empty() ? small_[at] : static_cast<bool>(large_[at]); }
    void add(std::size_t at) {
        if (large_.empty()) {
            small_.set(at);
        } else {
            large_[at] = true;
        }
        any_ = true;
    }
    bool any() const noexcept { return any_; }
    void clear() {
        small_.reset();
        large_.assign(large_.size(), false);
        any_ = false;
    }

private:
    std::bitset<256> small_;
    std::vector<bool> large_;
    bool any_ = false;
};

// Reads the pattern once, keeping every position of the name that the
// pattern so far can have reached: `*` takes any run of bytes, `?` one
// character, whose length depends on where it begins, so no single
// backtrack point would do.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    const std::size_t end = name.size();
    position_set reached(end + 1), next(end + 1);
    reached.add(0);
    for (char p : pattern) {
        next.clear();
        if (p == '*') {
            std::size_t first = 0;
            while (!reached.has(first)) ++first;
            for (std::size_t at = first; at <= end; ++at) next.add(at);
        } else {
            for (std::size_t at = 0; at < end; ++at) {
                if (!reached.has(at)) continue;
                if (p == '?') {
                    next.add(at + platform::utf8_character_length(name, at));
                } else if (ascii_upper(p) == ascii_upper(name[at])) {
                    next.add(at + 1);
                }
            }
        }
        if (!next.any()) return false;
        std::swap(reached, next);
    }
    return reached.has(end);
}

}  // namespace

bool has_wildcards(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

bool matches_name_pattern(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return false;
    bool name_has_dot = name.find('.') != std::string_view::npos;
    if (pattern.ends_with('.') && !pattern.ends_with("..")) {
        return !name_has_dot && wildcard_match(pattern.substr(0, pattern.size() - 1), name);
    }
    if (wildcard_match(pattern, name)) return true;
    return pattern.ends_with(".*") && !name_has_dot &&
           wildcard_match(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace tvx::search
