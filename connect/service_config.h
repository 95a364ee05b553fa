// The settings of the DDNS account service: where it is, how the lookup
// names itself to it, and the keys of its form cipher. They belong to the
// service, not to this program, so they come from the configuration file:
// section [ddns] of tessory.ini (docs/configuration.md). The defaults are
// placeholders that pass the checks but name no real service.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tessory {

struct DdnsServiceConfig {
  // The web host, to whose first IPv4 address the lookup is sent.
  std::string webHost = "ddns.invalid";
  std::string membersHost = "members.ddns.invalid";  // the Host header
  std::string domainSuffix = ".ddns.invalid";  // 13 characters, leading dot
  std::string basicCredential = "cGxhY2Vob2xkZXI6c2VjcmV0";  // 24 Base64
  std::string keyA = "example-key-A";  // 13 printable ASCII characters
  std::string keyB = "example-kB";     // 10 printable ASCII characters
  uint16_t port = 80;
};

// False while the settings are the shipped placeholders (no [ddns] section
// named a service): a lookup would go nowhere, and the user is told where
// to set the service instead.
bool ServiceConfigured(const DdnsServiceConfig& config);

// Empty when every setting has its form and length; otherwise one line that
// names the first bad key and what it must be.
std::string ValidateServiceConfig(const DdnsServiceConfig& config);

// A parsed INI text: section -> key -> value. Section and key names are
// kept lower-cased, since they match without regard to ASCII case.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// Reads "[section]" lines, "key = value" lines, blank lines and whole-line
// comments starting with ';' or '#'. Names and values are trimmed of blanks;
// a value in double quotes is taken verbatim between them (for keys that
// start or end with blanks). Later keys replace earlier ones. On a line of
// another form: false, and *error names the line.
bool ParseIni(std::string_view text, IniSections* sections, std::string* error);

// Reads and parses the file at `path`. A missing file is an error when
// `mustExist` (a file the user named), and otherwise has no sections. On
// failure *error names the file and what is wrong.
bool LoadIniFile(const std::string& path, bool mustExist, IniSections* sections,
                 std::string* error);

// $XDG_CONFIG_HOME/tessory/tessory.ini, or ~/.config/tessory/tessory.ini
// when XDG_CONFIG_HOME is unset or empty (HOME from the environment).
std::string DefaultConfigPath();

// Reads section [ddns] of a configuration text over the values in *config
// and checks the result; what LoadServiceConfig does with a file's bytes.
// On failure *config is unchanged and *error says what is wrong and where
// (without a file name).
bool ServiceConfigFromText(std::string_view text, DdnsServiceConfig* config,
                           std::string* error);

// Loads section [ddns] of the file at `path` over the values in *config (the
// defaults, for a fresh record) and checks the result. A missing file is an
// error when `mustExist` (a file the user named), and otherwise leaves
// *config as it was. Unknown keys in [ddns] are
// errors (a misspelt key would otherwise be ignored silently); other
// sections are not looked at. On failure *config is unchanged and *error
// says what is wrong and where.
bool LoadServiceConfig(const std::string& path, bool mustExist,
                       DdnsServiceConfig* config, std::string* error);

}  // namespace tessory
