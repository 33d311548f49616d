// The user's break request: the file in process keeps its contents and its
// work file goes; then the program ends by the signal that asked.
#pragma once

namespace tvx::stops {

[[noreturn]] void on_user_break(int signal_number);

}  // namespace tvx::stops
