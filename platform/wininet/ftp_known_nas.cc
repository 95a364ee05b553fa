// The known-NAS store: one line per NAS, "HOST:PORT HOW FINGERPRINT", lines
// starting with "#" kept as they are.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_security.h"

namespace tessory::ftp {
namespace {

// Guards the read, change and rewrite of a store file within the process;
// a leaf lock, no network wait under it.
std::mutex& StoreMutex() {
  // A function-local static, built on first use, so every caller in the process shares one mutex.
  static std::mutex mutex;
  return mutex;
}

// Exactly 64 hex digits of either case; ParseLine lowercases them afterwards.
bool IsFingerprint(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The lines of the file; a missing file has none.
std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  // A file that cannot be opened gives an empty vector, so a missing store reads as having no
  // entries.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// False for blank, "#" and malformed lines; the callers that rewrite the file copy those lines
// back unchanged. Fields split on whitespace, and anything after the third is ignored. "how" must
// be "pin" or "ca".
bool ParseLine(const std::string& line, KnownNas* out) {
  if (line.empty() || line[0] == '#') return false;
  std::istringstream fields(line);
  KnownNas entry;
  if (!(fields >> entry.nas >> entry.how >> entry.fingerprint)) return false;
  if ((entry.how != "pin" && entry.how != "ca") ||
      !IsFingerprint(entry.fingerprint)) {
    return false;
  }
  // Uppercase digits read from the file come back lowercase, so a fingerprint read back is always
  // in one case.
  for (char& c : entry.fingerprint) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  *out = entry;
  return true;
}

// "/a/b/f" gives "/a/b"; "f" and "/f" give an empty string, which stops MakeFolders.
std::string Folder(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string()
                                                  : file.substr(0, slash);
}

// Recurses to create the parent folders first. It stops at a path that exists or at an empty one.
// mkdir's result is ignored: a folder that could not be made shows up when WriteLines' open fails.
void MakeFolders(const std::string& folder) {
  if (folder.empty()) return;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return;
  MakeFolders(Folder(folder));
  mkdir(folder.c_str(), 0700);
}

// Writes `lines` to a temporary file beside `file`, flushed to the disk,
// and renames it over `file`.
DWORD WriteLines(const std::string& file,
                 const std::vector<std::string>& lines) {
  MakeFolders(Folder(file));
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // The process id keeps two processes apart; within one process StoreMutex keeps writers apart.
  const std::string temp = file + ".tmp." + std::to_string(getpid());
  const int fd =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorFromErrno(errno);
  // open's mode is reduced by the umask, so the mode is set again here.
  fchmod(fd, 0600);  // whatever the umask
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A signal interrupting write is retried; a zero-byte write counts as failure, reported as EIO
    // when errno is unset.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      close(fd);
      unlink(temp.c_str());
      return ErrorFromErrno(saved != 0 ? saved : EIO);
    }
    done += static_cast<size_t>(n);
  }
  // The bytes reach the disk before the rename, so the file renamed into place is never partly
  // written. A POSIX rename replaces the target in one step, so a reader sees either the old store
  // or the new one.
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    return ErrorFromErrno(saved);
  }
  if (rename(temp.c_str(), file.c_str()) != 0) {
    const int saved = errno;
    unlink(temp.c_str());
    return ErrorFromErrno(saved);
  }
  return 0;
}

}  // namespace

// Names match exactly and are case-sensitive; on false *mode is left unchanged.
bool ParseTlsMode(const std::string& text, TlsMode* mode) {
  static const struct {
    const char* name;
    TlsMode mode;
  } kModes[] = {{"auto", TlsMode::kAuto},
                {"require", TlsMode::kRequire},
                {"implicit", TlsMode::kImplicit},
                {"off", TlsMode::kOff}};
  for (const auto& m : kModes) {
    if (text == m.name) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

const char* TlsModeName(TlsMode mode) {
  switch (mode) {
    case TlsMode::kAuto:
      return "auto";
    case TlsMode::kRequire:
      return "require";
    case TlsMode::kImplicit:
      return "implicit";
    case TlsMode::kOff:
      return "off";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

// "NAS.Local." with port 21 gives "nas.local:21". "fe80::1" with port 990 gives "[fe80::1]:990":
// the brackets keep the address's colons apart from the port's. A name already starting with "["
// is left as it is.
std::string KnownNasKey(const std::string& host, uint16_t port) {
  std::string name;
  for (char c : host) {
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.find(':') != std::string::npos && name.front() != '[') {
    name = "[" + name + "]";
  }
  return name + ":" + std::to_string(port);
}

// XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise HOME is used, and an unset
// HOME gives "/.config/tessory/known_nas".
std::string DefaultKnownNasFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config == '/') {
    return std::string(config) + "/tessory/known_nas";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") +
         "/.config/tessory/known_nas";
}

// An empty file name means there is no store. The first parsed line whose key equals `nas` wins.
bool FindKnownNas(const std::string& file, const std::string& nas,
                  KnownNas* out) {
  if (file.empty()) return false;
  std::lock_guard<std::mutex> lock(StoreMutex());
  for (const std::string& line : ReadLines(file)) {
    KnownNas entry;
    if (ParseLine(line, &entry) && entry.nas == nas) {
      *out = entry;
      return true;
    }
  }
  return false;
}

// An entry containing whitespace would split into extra fields when read back, so it is refused.
// Earlier lines for the same key are dropped, and the new line is appended last.
DWORD RememberKnownNas(const std::string& file, const KnownNas& entry) {
  if (file.empty()) return 0;
  if (entry.nas.empty() ||
      entry.nas.find_first_of(" \t\r\n") != std::string::npos ||
      !IsFingerprint(entry.fingerprint)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::vector<std::string> lines;
  for (const std::string& line : ReadLines(file)) {
    KnownNas old;
    if (ParseLine(line, &old) && old.nas == entry.nas) continue;
    lines.push_back(line);
  }
  lines.push_back(entry.nas + " " + entry.how + " " + entry.fingerprint);
  return WriteLines(file, lines);
}

// The file is rewritten only when a line was removed, so forgetting an unknown NAS never creates
// the store.
DWORD ForgetKnownNas(const std::string& file, const std::string& nas,
                     bool* found) {
  *found = false;
  if (file.empty()) return 0;
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::vector<std::string> lines;
  for (const std::string& line : ReadLines(file)) {
    KnownNas old;
    if (ParseLine(line, &old) && old.nas == nas) {
      *found = true;
      continue;
    }
    lines.push_back(line);
  }
  return *found ? WriteLines(file, lines) : 0;
}

}  // namespace tessory::ftp
