// The whole run of the program, from its command line to its exit status.
#pragma once

namespace tvx {

// Runs `tvx <old string> <new string> <filespec(s)>`. Returns the exit
// status of a normal end; every stop ends the program itself.
int run(int argc, char** argv);

}  // namespace tvx
