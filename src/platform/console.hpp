// Console output: every message is formatted, written to standard output in
// full and flushed at once, so a terminal shows each line as it happens.
#pragma once

#include <string>
#include <string_view>

namespace tvx::platform {

// Prints one message. Write errors are not looked at (a closed pipe must not
// stop the run). Each message is a break check point: with a request
// pending, say() runs the break sequence after its message and does not
// return, so a caller must not rely on the code after a message running.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// While `into` is set, messages are added to it instead of written: the
// lines of a file that must wait for the files ahead of it. nullptr writes
// again.
void hold_messages(std::string* into);

// Writes text that was held, as it stands.
void write_held(std::string_view text);

}  // namespace tvx::platform
