// Console output: every message is formatted, written to standard output in
// full and flushed at once, so a terminal shows each line as it happens.
#pragma once

namespace tvx::platform {

// Prints one message. Write errors are not looked at (a closed pipe must not
// stop the run). Each message is a break check point: with a request
// pending, say() runs the break sequence after its message and does not
// return, so a caller must not rely on the code after a message running.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

}  // namespace tvx::platform
