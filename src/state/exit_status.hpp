// The exit statuses of the program. A break ends the run by its signal
// instead, so that the caller sees how it ended.
#pragma once

namespace tvx::state {

enum exit_status : int {
    // A normal end with no failure noted; the help screen asked for.
    success = 0,
    // A stop, or a normal end after a failure that let the run go on.
    failure = 1,
};

}  // namespace tvx::state
