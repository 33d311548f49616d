// When the disk is full: the program may hold space that a run committing
// each file before it opens the next would have freed by now (the old
// contents of files that wait for their commit, or whose release is on its
// way). A call that meets a full disk first lets the program free that
// space and is then made once more, so that the disk runs full exactly
// where it would then. This is the one place of that rule.
#pragma once

#include <cerrno>

namespace tvx::rewrite {

// True when `error` tells of a full disk or quota.
[[nodiscard]] inline bool is_full_disk(int error) { return error == ENOSPC || error == EDQUOT; }

// Whoever holds that space.
class space_holder {
public:
    // Frees what a run committing each file at once would have freed by
    // now: commits the files that wait, and waits for the old contents on
    // their way out. True when there was anything to free. Committing may
    // meet a failure that ends the run: then this does not return.
    virtual bool free_held_space_or_stop() = 0;

protected:
    ~space_holder() = default;
};

// Makes `call` (which returns 0 or an errno), and once more after the space
// the program holds was freed when it met a full disk. A call that is
// tried again must go on where it stopped (see platform::write_all).
// Returns its last result.
template <class Call>
[[nodiscard]] int once_more_on_full_disk(space_holder* holder, Call&& call) {
    int error = call();
    if (is_full_disk(error) && holder != nullptr && holder->free_held_space_or_stop()) error = call();
    return error;
}

}  // namespace tvx::rewrite
