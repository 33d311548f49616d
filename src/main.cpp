/*
 * Hands the command line to tvx::run and exits with its result.
 */
#include "driver/run.hpp"

int main(int argc, char** argv) { return tvx::run(argc, argv); }
