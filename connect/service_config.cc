/*
 * Reads the [ddns] settings from INI text or from a file, and checks them. ParseIni splits text
 * into sections and keys, both lower-cased. LoadIniFile reads a file of at most 1 MiB and parses
 * it. ServiceConfigFromSections lays the [ddns] keys over the caller's config, validates the
 * result with ValidateServiceConfig, and writes it back only when every check passes. Errors come
 * back as one line of text, prefixed with the path, the section or the line number where these are
 * known.
 */
#include "connect/service_config.h"

#include <cstdlib>
#include <memory>

#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

// The exact lengths ValidateServiceConfig demands; a value of any other length is refused.
constexpr size_t kDomainSuffixLength = 13;
constexpr size_t kCredentialLength = 24;
constexpr size_t kKeyALength = 13;
constexpr size_t kKeyBLength = 10;
// A configuration file is a few lines; anything bigger is not one.
constexpr size_t kMaxConfigFileBytes = 1 << 20;

// ASCII only, so the result does not depend on the locale the way isalnum can.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// '\r' counts as blank, so lines of a file with CRLF endings lose their carriage return when
// trimmed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Dot-separated labels of letters, digits and inner hyphens, each 1 to 63
// characters, at most 253 in all.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  // The loop runs while start is at most the size, so a trailing dot yields a final empty label
  // and is refused. For example, "a.b." gives "a", "b" and "", and a leading dot fails on its
  // first label.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!IsAsciiAlnum(c) && c != '-') return false;
    }
    // After the last label, end equals the size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return true;
}

bool IsBase64(std::string_view text) {
  size_t padding = 0;
  // Trailing '=' characters are counted as padding, and more than two are refused. An '=' before
  // the padding is outside the alphabet, so "ab==" passes while "a=b=" and "a===" fail. Length is
  // left to the caller.
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  if (padding > 2) return false;
  for (char c : text.substr(0, text.size() - padding)) {
    if (!IsAsciiAlnum(c) && c != '+' && c != '/') return false;
  }
  return true;
}

bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    // Bytes of 0x80 and above fall outside the range whether char is signed (negative, below 0x20)
    // or unsigned (above 0x7E).
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// For example, ("key_b", 10, 9, "printable ASCII characters") gives "key_b must be 10 printable
// ASCII characters (it has 9)".
std::string LengthError(const char* key, size_t wanted, size_t got,
                        const char* form) {
  return std::string(key) + " must be " + std::to_string(wanted) + " " + form +
         " (it has " + std::to_string(got) + ")";
}

bool ParsePort(std::string_view text, uint16_t* port) {
  // At most five digits keeps the value at or below 99999, so it cannot overflow uint32_t. Signs
  // and spaces fail the digit check, leading zeros pass ("00080" gives 80), and "0" or "65536" are
  // refused.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

enum class ReadResult { kOk, kMissing, kFailed };

ReadResult ReadWholeFile(const std::string& path, std::string* bytes) {
  std::u16string widePath = Utf8ToUtf16(path);
  HANDLE raw =
      CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A missing file and a missing directory both count as kMissing, so an optional file may be
    // absent along with its folder. Any other open error is kFailed.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? ReadResult::kMissing
               : ReadResult::kFailed;
  }
  ScopedHandle file(raw);
  bytes->clear();
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
      return ReadResult::kFailed;
    }
    if (read == 0) return ReadResult::kOk;
    bytes->append(buffer, read);
    // Checked after each 4096-byte append: a file just over the limit is refused as unreadable,
    // not truncated.
    if (bytes->size() > kMaxConfigFileBytes) return ReadResult::kFailed;
  }
}

}  // namespace

// Only the three host fields are compared with a default-constructed config; the credential, the
// keys and the port do not count.
bool ServiceConfigured(const DdnsServiceConfig& config) {
  const DdnsServiceConfig placeholders;
  return config.webHost != placeholders.webHost ||
         config.membersHost != placeholders.membersHost ||
         config.domainSuffix != placeholders.domainSuffix;
}

// Checks run in a fixed order, and the first failure's text is returned; an empty string means
// every check passed.
std::string ValidateServiceConfig(const DdnsServiceConfig& config) {
  if (!IsHostName(config.webHost)) {
    return "web_host must be a host name (letters, digits, hyphens, dots)";
  }
  if (!IsHostName(config.membersHost)) {
    return "members_host must be a host name (letters, digits, hyphens, "
           "dots)";
  }
  const std::string& suffix = config.domainSuffix;
  if (suffix.size() != kDomainSuffixLength) {
    return LengthError("domain_suffix", kDomainSuffixLength, suffix.size(),
                       "characters starting with a dot");
  }
  // front() is safe here, because the size was just checked to be the nonzero suffix length.
  if (suffix.front() != '.' ||
      !IsHostName(std::string_view(suffix).substr(1))) {
    return "domain_suffix must be a dot followed by a host name";
  }
  if (config.basicCredential.size() != kCredentialLength) {
    return LengthError("credential", kCredentialLength,
                       config.basicCredential.size(), "Base64 characters");
  }
  if (!IsBase64(config.basicCredential)) {
    return "credential must be Base64 (A-Z, a-z, 0-9, +, /, = at the end)";
  }
  if (config.keyA.size() != kKeyALength || !IsPrintableAscii(config.keyA)) {
    return LengthError("key_a", kKeyALength, config.keyA.size(),
                       "printable ASCII characters");
  }
  if (config.keyB.size() != kKeyBLength || !IsPrintableAscii(config.keyB)) {
    return LengthError("key_b", kKeyBLength, config.keyB.size(),
                       "printable ASCII characters");
  }
  if (config.port == 0) return "port must be 1 to 65535";
  return {};
}

bool ParseIni(std::string_view text, IniSections* sections,
              std::string* error) {
  // Keys that come before any section header go to the section named by the empty string.
  sections->clear();
  std::string section;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line =
        Trim(text.substr(0, end == std::string_view::npos ? text.size() : end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    // Only whole lines starting with ';' or '#' are comments; such a character after a value stays
    // part of the value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // The size check refuses "[]". "[ ]" passes and trims to the empty section, the same one
      // that keys before any header use.
      if (line.back() != ']' || line.size() < 3) {
        *error = "line " + std::to_string(lineNumber) +
                 ": a section name must be written [name]";
        return false;
      }
      // Section and key names are lower-cased, so "[DDNS]" and "Web_Host" match "ddns" and
      // "web_host".
      section = LowerAscii(Trim(line.substr(1, line.size() - 2)));
      (*sections)[section];
      continue;
    }
    // The split is at the first '=', so a Base64 credential ending in '=' keeps its padding in the
    // value.
    size_t equals = line.find('=');
    if (equals == std::string_view::npos ||
        Trim(line.substr(0, equals)).empty()) {
      *error = "line " + std::to_string(lineNumber) +
               ": expected key = value, [section], or a comment";
      return false;
    }
    std::string_view value = Trim(line.substr(equals + 1));
    // One pair of enclosing quotes is removed. For example, web_host = "a.b" stores a.b, while a
    // lone quote stays. A repeated key keeps its last value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    (*sections)[section][LowerAscii(Trim(line.substr(0, equals)))] =
        std::string(value);
  }
  return true;
}

bool LoadIniFile(const std::string& path, bool mustExist, IniSections* sections,
                 std::string* error) {
  // Cleared first, so a missing optional file leaves empty sections and returns true.
  sections->clear();
  std::string bytes;
  switch (ReadWholeFile(path, &bytes)) {
    case ReadResult::kMissing:
      if (!mustExist) return true;
      *error = path + ": no such file";
      return false;
    case ReadResult::kFailed:
      *error = path + ": cannot be read";
      return false;
    case ReadResult::kOk:
      break;
  }
  std::string problem;
  if (!ParseIni(bytes, sections, &problem)) {
    *error = path + ": " + problem;
    return false;
  }
  return true;
}

std::string DefaultConfigPath() {
  // XDG_CONFIG_HOME is used only when it is set and non-empty. Otherwise HOME is used, and an
  // unset HOME gives "/.config/tessory/tessory.ini".
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome && *configHome) {
    return std::string(configHome) + "/tessory/tessory.ini";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/tessory/tessory.ini";
}

namespace {

// The [ddns] section of parsed settings laid over *config (unchanged when
// the section is refused).
bool ServiceConfigFromSections(const IniSections& sections,
                               DdnsServiceConfig* config, std::string* error) {
  // Works on a copy, so *config stays as it was on any error. Keys that are absent keep the
  // caller's values, and with no [ddns] section the caller's config is still validated.
  DdnsServiceConfig loaded = *config;
  auto found = sections.find("ddns");
  if (found != sections.end()) {
    for (const auto& [key, value] : found->second) {
      if (key == "web_host") {
        loaded.webHost = value;
      } else if (key == "members_host") {
        loaded.membersHost = value;
      } else if (key == "domain_suffix") {
        loaded.domainSuffix = value;
      } else if (key == "credential") {
        loaded.basicCredential = value;
      } else if (key == "key_a") {
        loaded.keyA = value;
      } else if (key == "key_b") {
        loaded.keyB = value;
      } else if (key == "port") {
        // ParsePort writes only on success, but on failure the whole copy is dropped anyway.
        if (!ParsePort(value, &loaded.port)) {
          *error = "[ddns] port must be 1 to 65535";
          return false;
        }
      } else {
        *error = "[ddns] has no key named " + key;
        return false;
      }
    }
  }
  const std::string problem = ValidateServiceConfig(loaded);
  if (!problem.empty()) {
    *error = "[ddns] " + problem;
    return false;
  }
  *config = loaded;
  return true;
}

}  // namespace

bool ServiceConfigFromText(std::string_view text, DdnsServiceConfig* config,
                           std::string* error) {
  IniSections sections;
  // An error here carries the line number but no path, since text has none.
  if (!ParseIni(text, &sections, error)) return false;
  return ServiceConfigFromSections(sections, config, error);
}

bool LoadServiceConfig(const std::string& path, bool mustExist,
                       DdnsServiceConfig* config, std::string* error) {
  IniSections sections;
  // A missing optional file gives empty sections, so the caller's config is validated as it was
  // given.
  if (!LoadIniFile(path, mustExist, &sections, error)) return false;
  std::string problem;
  if (!ServiceConfigFromSections(sections, config, &problem)) {
    *error = path + ": " + problem;
    return false;
  }
  return true;
}

}  // namespace tessory
