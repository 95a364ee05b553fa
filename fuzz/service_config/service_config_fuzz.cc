// The INI reader on a configuration file's bytes, as the program loads the
// DDNS service's settings from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connect/service_config.h"
#include "fuzz/fuzz_check.h"

using tessory::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tessory::IniSections sections;
  std::string error;
  if (!tessory::ParseIni(text, &sections, &error)) {
    Check(!error.empty(), "a refused text says why");
  }
  tessory::DdnsServiceConfig config;
  error.clear();
  if (tessory::ServiceConfigFromText(text, &config, &error)) {
    Check(tessory::ValidateServiceConfig(config).empty(),
          "settings taken from a file are valid");
  } else {
    Check(!error.empty(), "a refused file says why");
  }
  return 0;
}
