// A pass of the engine as the diff sees it: the engine's work stream and
// events in one, which hands its consumer the bytes that the pass keeps
// and each occurrence, and drops the replacement that the engine writes
// after each occurrence (the consumer takes the occurrence's edit whole
// when it is reported). Every byte before an occurrence is written before
// the occurrence is reported, so the consumer's place in the old file at
// that moment is where the occurrence begins.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>

#include "preview/occurrence_edit.hpp"

namespace tvx::preview {

// keep() and start_changes() return 0 to go on, or pass_stopped.
template <class C>
concept diff_consumer = requires(C c, byte_span bytes) {
    { c.keep(bytes) } -> std::same_as<int>;
    c.occurrence();
    { c.start_changes() } -> std::same_as<int>;
};

template <diff_consumer Consumer>
class diff_stream {
public:
    diff_stream(Consumer& consumer, std::size_t replacement_size) noexcept
        : consumer_(consumer), replacement_size_(replacement_size) {}

    int put(unsigned char c) { return write({&c, 1}); }

    int write(byte_span run) {
        const std::size_t replacement = std::min(skip_, run.size());
        skip_ -= replacement;
        run = run.subspan(replacement);
        return run.empty() ? 0 : consumer_.keep(run);
    }

    int start_changes() { return consumer_.start_changes(); }

    // The consumer's room, where it can tell it: the fast pass then
    // decides stretches in bulk.
    std::size_t room() const
        requires requires(const Consumer& c) { { c.room() } -> std::convertible_to<std::size_t>; }
    {
        return consumer_.room();
    }

    void occurrence_found() {
        consumer_.occurrence();
        skip_ = replacement_size_;
    }

    void announce() {}

private:
    Consumer& consumer_;
    std::size_t replacement_size_;
    std::size_t skip_ = 0;  // bytes of the last replacement still to come
};

}  // namespace tvx::preview
