// Linked into every test program: unless the caller chose one, the process
// and its children (the command line, the desktop program) keep their data —
// uploads kept for a later connect, their notes of temporary names — in a
// folder of their own, removed when the process ends. A test that leaves a
// kept upload behind can then never hand it to a later test whose server
// happens to listen on the same port.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

std::string& DataHome() {
  static std::string* path = new std::string;
  return *path;
}

void RemoveDataHome() {
  std::error_code ignored;
  std::filesystem::remove_all(DataHome(), ignored);
}

bool IsolateDataHome() {
  if (getenv("XDG_DATA_HOME") != nullptr) return false;
  char path[] = "/tmp/tessory-data-home.XXXXXX";
  if (mkdtemp(path) == nullptr) return false;
  setenv("XDG_DATA_HOME", path, 1);
  DataHome() = path;
  atexit(RemoveDataHome);
  return true;
}

const bool dataHomeIsolated = IsolateDataHome();

}  // namespace
