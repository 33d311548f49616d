#include "preview/change_end.hpp"

#include "engine/fast_pass.hpp"
#include "preview/diff_stream.hpp"
#include "preview/offset_source.hpp"

namespace tvx::preview {
namespace {

// Follows the lines up to the end of the change and stops the pass there.
// It tells the engine no room: it ends the pass at a write, which a room
// would have promised to take.
class change_follower {
public:
    change_follower(const occurrence_edit& edit, const diff_point& at) : edit_(edit), tracker_(at) {}

    bool closed() const noexcept { return closed_; }
    const diff_point& end() const noexcept { return end_; }
    line_tracker& tracker() noexcept { return tracker_; }

    int keep(byte_span bytes) {
        if (!closed_) tracker_.keep(bytes, *this);
        return closed_ ? pass_stopped : 0;
    }
    void occurrence() {
        if (!closed_) tracker_.occurrence(edit_, *this);
    }
    int start_changes() { return closed_ ? pass_stopped : 0; }

    void unchanged_line(std::uint64_t, std::uint64_t, std::uint64_t) {}
    void change_opened(const diff_point&) {}
    void change_bytes(std::uint64_t, byte_span) {}
    void change_closed(const diff_point& at) {
        if (closed_) return;
        closed_ = true;
        end_ = at;
    }

private:
    const occurrence_edit& edit_;
    line_tracker tracker_;
    bool closed_ = false;
    diff_point end_;
};

}  // namespace

change_end find_change_end(const file_pass& pass, const diff_point& at_edit, std::uint64_t limit,
                           std::span<unsigned char> buffer) {
    change_follower follower(pass.edit, at_edit);
    line_tracker& tracker = follower.tracker();
    tracker.edit(pass.edit.removed, pass.edit.inserted, follower);
    tracker.keep(pass.edit.kept_after, follower);
    if (follower.closed()) return {follower.end()};
    // The rest of the occurrence is taken: the pass begins after it.
    offset_source in(pass.fd, buffer, tracker.point().old_file.offset, reach_of(limit, pass.edit));
    diff_stream stream(follower, pass.edit.replacement_size);
    engine::pass_result result = engine::replace_stream(in, stream, pass.rule, stream);
    if (follower.closed()) return {follower.end()};
    if (result.stopped == engine::failure::read) return {{}, result.error};
    tracker.finish(follower);
    return {follower.end()};
}

}  // namespace tvx::preview
