// What an interrupted system call does, the same for every call of the
// program: it is made again, unless a break request has been recorded that
// its owner can act on now; the call then gives up with EINTR, and the
// caller hands that on to where the request is acted on.
#pragma once

#include <cerrno>

#include "platform/signals.hpp"

namespace tvx::platform {

// Calls `call` until it is not interrupted, or until it is interrupted
// with a break request to act on (errno EINTR then), and returns its
// result.
template <class Call>
auto retry_interrupted(Call call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
        if (break_can_be_acted_on()) {
            errno = EINTR;
            return result;
        }
    }
}

}  // namespace tvx::platform
