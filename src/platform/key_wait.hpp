// The help screen's wait for one key.
#pragma once

namespace tvx::platform {

// Waits for one key on standard input. On a terminal the key is read with
// echo and line editing off and signals on, and the terminal's settings are
// restored afterwards, also before a break request is acted on. Anything
// else gives one byte; end of input or a closed input counts as the key.
// The help screen waits only where a key can be pressed.
void wait_for_key();

// True when standard input is a terminal, where someone can press the key.
bool key_can_be_pressed();

}  // namespace tvx::platform
