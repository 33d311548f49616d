// What one occurrence changes in the file. The target and the replacement
// often begin or end alike ("\n\n" by "\n", "\nfoo" by "\nfoo\nbar"); those
// bytes stay as they were, so only the bytes between them change. A diff
// that counted the lines of the whole occurrence as changed would still
// apply, but `diff -u` shows only the lines that differ: a blank line
// removed, a line added after "foo".
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "engine/pass.hpp"

namespace tvx::preview {

using byte_span = std::span<const unsigned char>;

struct occurrence_edit {
    byte_span kept_before;  // the bytes that begin both
    byte_span removed;      // the target's bytes between them
    byte_span inserted;     // the replacement's bytes between them
    byte_span kept_after;   // the bytes that end both
    std::size_t target_size = 0;
    std::size_t replacement_size = 0;

    // True when the replacement equals the target: the file keeps its bytes.
    bool changes_nothing() const noexcept { return removed.empty() && inserted.empty(); }
};

// The edit of every occurrence of `rule`: the longest common beginning
// first, then the longest common end of what is left. Taking the beginning
// first puts the change as late as it can go, where `diff -u` puts a line
// that could be removed or added in more than one place.
inline occurrence_edit edit_of(const engine::replacement_rule& rule) {
    byte_span target = engine::detail::bytes_of(rule.target);
    byte_span replacement = rule.delete_mode ? byte_span{} : engine::detail::bytes_of(rule.replacement);
    const std::size_t shorter = std::min(target.size(), replacement.size());
    std::size_t before = 0;
    while (before < shorter && target[before] == replacement[before]) ++before;
    std::size_t after = 0;
    while (after < shorter - before &&
           target[target.size() - 1 - after] == replacement[replacement.size() - 1 - after]) {
        ++after;
    }
    return {
        .kept_before = target.first(before),
        .removed = target.subspan(before, target.size() - before - after),
        .inserted = replacement.subspan(before, replacement.size() - before - after),
        .kept_after = target.last(after),
        .target_size = target.size(),
        .replacement_size = replacement.size(),
    };
}

}  // namespace tvx::preview
