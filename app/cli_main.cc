/*
 * Entry point: passes the arguments to RunCli and exits with its status.
 */
#include "app/cli.h"

int main(int argc, char** argv) { return tessory::cli::RunCli(argc, argv); }
