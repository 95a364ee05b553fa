// tessory-ddns-stand-in: serves the DDNS account service stand-in on
// 127.0.0.1 until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "connect/service_config.h"
#include "tools/ddns_stand_in.h"
#include "tools/peer_main_support.h"

namespace {

// Exit status 2 is a bad command line; 1 is a configuration or start failure.
int Usage() {
  std::fprintf(stderr,
               "usage: tessory-ddns-stand-in [--config FILE] [--port N] "
               "[--register DDNSNAME=BODY]... [--misbehave NAME]\n"
               "  keys, credential and port come from the configuration file "
               "([ddns]);\n"
               "  --port 0 takes a free port; BODY is the answer, e.g. 21/80;\n"
               "  NAME: none no-head-end bare-line-feeds silent early-close "
               "reset slow-trickle endless-body\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessory;
  peers::BlockStopSignals();
  std::string configPath = DefaultConfigPath();
  bool configNamed = false;
  // -1 means no --port was given, so the configuration file's port is used; --port 0 still asks
  // for a free port.
  int port = -1;
  std::vector<std::pair<std::string, std::string>> registrations;
  peers::DdnsMisbehaviour misbehaviour = peers::DdnsMisbehaviour::kNone;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Each option takes a value, so a last argument without one ends with the usage text.
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--config") {
      configPath = value;
      configNamed = true;
    } else if (arg == "--port") {
      port = std::atoi(value.c_str());
      if (port < 0 || port > 65535) return Usage();
    } else if (arg == "--register") {
      // Split at the first "=", so "nas1=21/80" registers "nas1" with "21/80" and a body may
      // itself hold "="; a name given twice keeps its last body.
      size_t equals = value.find('=');
      if (equals == std::string::npos) return Usage();
      registrations.emplace_back(value.substr(0, equals),
                                 value.substr(equals + 1));
    } else if (arg == "--misbehave") {
      auto parsed = peers::ParseDdnsMisbehaviour(value);
      if (!parsed) return Usage();
      misbehaviour = *parsed;
    } else {
      return Usage();
    }
  }

  DdnsServiceConfig config;
  std::string error;
  // configNamed tells LoadServiceConfig whether the path came from --config rather than from
  // DefaultConfigPath.
  if (!LoadServiceConfig(configPath, configNamed, &config, &error)) {
    std::fprintf(stderr, "tessory-ddns-stand-in: %s\n", error.c_str());
    return 1;
  }
  peers::DdnsStandIn standIn(config);
  for (const auto& [name, body] : registrations) standIn.Register(name, body);
  standIn.SetMisbehaviour(misbehaviour);
  uint16_t listenPort = static_cast<uint16_t>(port >= 0 ? port : config.port);
  if (!standIn.Start(listenPort, &error)) {
    std::fprintf(stderr, "tessory-ddns-stand-in: %s\n", error.c_str());
    return 1;
  }
  std::printf("tessory-ddns-stand-in: listening on 127.0.0.1:%u\n",
              standIn.port());
  std::fflush(stdout);
  // Blocks until SIGINT or SIGTERM; standIn's destructor then stops the serving thread before main
  // returns.
  peers::WaitForStopSignal();
  return 0;
}
