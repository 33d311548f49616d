// The three standard descriptors, made sure to be open before anything
// else: a file or a work file must never get descriptor 1 and receive the
// program's messages.
#pragma once

namespace tvx::platform {

// Puts /dev/null in the place of each of descriptors 0, 1 and 2 that is
// closed. False when that cannot be done: then nothing may be opened.
[[nodiscard]] bool ensure_standard_descriptors();

}  // namespace tvx::platform
