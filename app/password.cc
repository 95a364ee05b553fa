/*
 * Finds the command line's FTP password in the environment, a password file, or a terminal prompt
 * with echo off, in that order of preference. TakeEnvironmentPassword copies the variable, removes
 * it and zeroes every copy of its text. ReadPassword takes the first source that is given, and
 * Prompt relies on TerminalWithoutEcho's destructor to put the echo back and close the terminal on
 * every path.
 */
#include "app/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace tessory::cli {
namespace {

// Removes any run of trailing CR and LF, so "pw\r\n" becomes "pw"; a CR inside the text stays.
void StripLineEnd(std::string* line) {
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) {
    line->pop_back();
  }
}

// Closes the terminal and puts its echo back, whatever happens in between.
class TerminalWithoutEcho final {
 public:
  TerminalWithoutEcho() : fd_(open("/dev/tty", O_RDWR | O_CLOEXEC)) {
    // With no controlling terminal, or with attributes that cannot be read, restore_ stays false
    // and usable() refuses; a descriptor that did open is still closed by the destructor.
    if (fd_ < 0 || tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH drops input typed before the change, so keys pressed before the prompt are not
    // read as part of the password.
    restore_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~TerminalWithoutEcho() {
    if (restore_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    if (fd_ >= 0) close(fd_);
  }
  TerminalWithoutEcho(const TerminalWithoutEcho&) = delete;
  TerminalWithoutEcho& operator=(const TerminalWithoutEcho&) = delete;

  bool usable() const { return restore_; }

  void Write(const std::string& text) {
    if (write(fd_, text.data(), text.size()) < 0) return;
  }

  bool ReadLine(std::string* line) {
    char c;
    ssize_t n;
    while ((n = read(fd_, &c, 1)) == 1 && c != '\n') line->push_back(c);
    return n >= 0;
  }

 private:
  int fd_;
  termios saved_{};
  bool restore_ = false;
};

bool Prompt(std::string* password, std::string* error) {
  TerminalWithoutEcho terminal;
  if (!terminal.usable()) {
    *error =
        "no password: set TESSORY_PASSWORD or use --password-file "
        "(there is no terminal to ask on)";
    return false;
  }
  terminal.Write("FTP 비밀번호: ");
  bool ok = terminal.ReadLine(password);
  terminal.Write("\n");
  StripLineEnd(password);
  if (!ok) *error = "the password could not be read from the terminal";
  return ok;
}

}  // namespace

std::optional<std::string> TakeEnvironmentPassword() {
  constexpr char kName[] = "TESSORY_PASSWORD";
  constexpr size_t kNameLength = sizeof(kName) - 1;
  // Every entry of the name, should the environment hold it twice; the
  // first is what getenv would have answered.
  std::vector<char*> entries;
  // environ is scanned directly because getenv finds only one entry. The full name must be
  // followed by '=', so a longer name such as TESSORY_PASSWORD2 does not match.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kName, kNameLength) == 0 &&
        (*entry)[kNameLength] == '=') {
      entries.push_back(*entry);
    }
  }
  if (entries.empty()) return std::nullopt;
  // The value is copied out first because the zeroing below overwrites the very text it points
  // into.
  std::string value(entries.front() + kNameLength + 1);
  unsetenv(kName);
  // The texts stay in the process's memory (the first environment's in the
  // block the kernel shows as the process's environment) until they are
  // overwritten.
  for (char* text : entries) explicit_bzero(text, std::strlen(text));
  return value;
}

bool ReadPassword(const std::optional<std::string>& fromEnvironment,
                  const std::string& passwordFile, std::string* password,
                  std::string* error) {
  password->clear();
  if (fromEnvironment) {
    *password = *fromEnvironment;
    return true;
  }
  if (!passwordFile.empty()) {
    std::ifstream file(passwordFile);
    if (!file) {
      *error = "the password file cannot be read: " + passwordFile;
      return false;
    }
    // Only the first line is read; an empty file gives an empty password and still answers true.
    std::getline(file, *password);
    StripLineEnd(password);
    return true;
  }
  return Prompt(password, error);
}

}  // namespace tessory::cli
