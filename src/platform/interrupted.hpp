// What an interrupted system call does, the same for every call of the
// program: the break check comes first, and then the call is made again.
#pragma once

#include <cerrno>

#include "platform/signals.hpp"

namespace tvx::platform {

// Calls `call` until it is not interrupted and returns its result. A
// request of the user that interrupted the call is acted on first (the
// break check does not return then).
template <class Call>
auto retry_interrupted(Call call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
        check_break();
    }
}

}  // namespace tvx::platform
