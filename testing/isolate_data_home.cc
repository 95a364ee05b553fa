// Linked into every test program: unless the caller chose one, the process
// and its children (the command line, the desktop program) keep their data —
// uploads kept for a later connect, their notes of temporary names — in a
// folder of their own, removed when the process ends. A test that leaves a
// kept upload behind can then never hand it to a later test whose server
// happens to listen on the same port. Their settings folder is one of their
// own too (unless the caller chose one): the NAS servers a test met over
// TLS, remembered in the known-NAS store, must not make a later test's
// server on the same port one that "spoke TLS before".
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

std::string& DataHome() {
  static std::string* path = new std::string;
  return *path;
}

std::string& ConfigHome() {
  static std::string* path = new std::string;
  return *path;
}

void RemoveDataHome() {
  std::error_code ignored;
  std::filesystem::remove_all(DataHome(), ignored);
}

void RemoveConfigHome() {
  std::error_code ignored;
  std::filesystem::remove_all(ConfigHome(), ignored);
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

bool IsolateConfigHome() {
  if (getenv("XDG_CONFIG_HOME") != nullptr) return false;
  char path[] = "/tmp/tessory-config-home.XXXXXX";
  if (mkdtemp(path) == nullptr) return false;
  setenv("XDG_CONFIG_HOME", path, 1);
  ConfigHome() = path;
  atexit(RemoveConfigHome);
  return true;
}

const bool dataHomeIsolated = IsolateDataHome();
const bool configHomeIsolated = IsolateConfigHome();

}  // namespace
