// What tessory-cli says about itself: the usage of each command, the whole
// usage, and the version.
#pragma once

#include <string>

#include "app/cli_options.h"

namespace tessory::cli {

// The usage of `command`: its synopsis, what it does and its options.
// kHelp (or kVersion): the whole usage, naming every command.
std::string UsageText(Command command = Command::kHelp);

// The line that follows the reason for a command line tessory-cli did not
// accept: where the usage of `command` is (kHelp: the whole usage), newline
// included.
std::string UsageHint(Command command);

// The line `tessory-cli --version` prints, newline included.
std::string VersionText();

}  // namespace tessory::cli
