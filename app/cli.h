// tessory-cli: mount a NAS's FTP share as a drive from the command line.
#pragma once

namespace tessory::cli {

// The whole program; answers the exit status (0 success, 1 a refused or
// failed mount or unmount, 2 a command line it does not accept).
int RunCli(int argc, char** argv);

}  // namespace tessory::cli
