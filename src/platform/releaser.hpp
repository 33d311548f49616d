// Letting go of the old contents of committed files on a thread of its
// own. The last close of a file whose name is gone frees its blocks, which
// costs the kernel far more than the rest of a commit; the next file need
// not wait for it.
#pragma once

#include <memory>

#include "platform/unique_fd.hpp"

namespace tvx::platform {

class releaser {
public:
    // Without `own_thread`, every close is made on the caller's thread at
    // once (a run that keeps every call on one thread).
    explicit releaser(bool own_thread = true);

    // Closes `fd` soon, on the releasing thread. Nothing is reported of
    // it: the file has no name any more, and its contents are no one's.
    void release_later(unique_fd fd);

    // Old contents were freed on the caller's own thread (their last
    // descriptor was closed before their name went): a later wait tells of
    // them as of those handed over.
    void freed_here();

    // Waits until every descriptor handed over is closed, so that the space
    // they held is free again. True when any was handed over (or freed
    // here) since the last wait, whether or not it was closed already.
    bool wait_for_releases();

    // The descriptors handed over and not closed yet.
    [[nodiscard]] std::size_t pending() const;

    struct shared;

private:
    // Shared with the thread, which may still run while the program ends.
    std::shared_ptr<shared> shared_;
};

}  // namespace tvx::platform
