/*
 * Asks the platform's terminal calls about a key press, turning every read result but key into
 * false.
 */
#include "console/key_wait.hpp"

#include "platform/terminal.hpp"

namespace tvx::console {

bool key_can_be_pressed() {
    return platform::is_terminal(platform::standard_input) && platform::is_terminal(platform::standard_output);
}

bool wait_for_key() { return platform::read_one_key() == platform::key_read::key; }

}  // namespace tvx::console
