// The exit statuses of the program. A break ends the run by its signal
// instead, so that the caller sees how it ended.
#pragma once

namespace tvx::stops {

enum exit_status : int {
    // A normal end with no failure noted; the help screen of a run without
    // arguments or of --help; --version.
    success = 0,
    // A stop; a normal end after a failure that let the run go on (a
    // filespec without wildcards that found nothing among them); the help
    // screen of one or two arguments, a usage mistake.
    failure = 1,
};

}  // namespace tvx::stops
