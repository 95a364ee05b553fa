// Where the FTP password comes from: never the command line (it would show in
// the process list), never printed.
#pragma once

#include <optional>
#include <string>

namespace tessory::cli {

// Takes TESSORY_PASSWORD out of the process's environment and answers its
// value (nullopt when it is not set): the variable is removed, so no child
// inherits it, and its bytes are overwritten where they lie, so that the
// process's environment as others see it (/proc/PID/environ) no longer
// holds the password either. Call before any thread is started (the
// environment is not thread-safe).
std::optional<std::string> TakeEnvironmentPassword();

// `fromEnvironment` when it holds one, else the first line of
// `passwordFile` when one is named, else a prompt on the controlling
// terminal with echo off. False with a reason in *error when none of them
// gives a password.
bool ReadPassword(const std::optional<std::string>& fromEnvironment,
                  const std::string& passwordFile, std::string* password,
                  std::string* error);

}  // namespace tessory::cli
