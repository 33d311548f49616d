// Console output: every message is formatted, written to standard output in
// full and flushed at once, so a terminal shows each line as it happens.
#pragma once

namespace tvx::platform {

// Prints one message. Write errors are not looked at (a closed pipe must not
// stop the run). Each message is a break check point.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

}  // namespace tvx::platform
