// Start at log-in: an XDG autostart entry that runs the program with the
// "/AutoStart" switch, which starts it hidden in the tray and connects with
// the saved settings.
#pragma once

#include <string>

namespace tessory::desktop {

// $XDG_CONFIG_HOME (or ~/.config when unset or empty).
std::string ConfigHome();
// ConfigHome() + "/autostart/quelta-tessory.desktop".
std::string AutostartEntryPath();

// One argument of a desktop entry's Exec line: always in double quotes, so
// blanks and the characters the format reserves are taken literally.
std::string QuoteExecArgument(const std::string& argument);

// Writes the entry for the program at `programPath` (absolute). False when
// it cannot be written.
bool WriteAutostartEntry(const std::string& programPath);
// Removes the entry; a missing entry is no error.
bool RemoveAutostartEntry();

}  // namespace tessory::desktop
