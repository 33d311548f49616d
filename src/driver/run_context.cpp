#include "driver/run_context.hpp"

#include "driver/commits.hpp"

namespace tvx::driver {

run_context::run_context(int argc, char** argv) : args{argc, argv} {}

bool run_context::free_held_space_or_stop() {
    // Freeing runs commits, which write: a full disk there is theirs.
    if (freeing_space_) return false;
    freeing_space_ = true;
    bool any = !group.draining() && !group.empty();
    if (any) commit_waiting_or_stop(*this);
    bool freed = releases.wait_for_releases() || any;
    freeing_space_ = false;
    return freed;
}

}  // namespace tvx::driver
