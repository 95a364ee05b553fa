// Where the FTP password comes from: never the command line (it would show in
// the process list), never printed.
#pragma once

#include <string>

namespace tessory::cli {

// TESSORY_PASSWORD when it is set, else the first line of `passwordFile`
// when one is named, else a prompt on the controlling terminal with echo
// off. False with a reason in *error when none of them gives a password.
bool ReadPassword(const std::string& passwordFile, std::string* password,
                  std::string* error);

}  // namespace tessory::cli
