// tessory-charset-page: serves the NAS's character-set page on 127.0.0.1
// until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/charset_page.h"
#include "tools/peer_main_support.h"

namespace {

// Exit status 2 marks a bad command line, as distinct from 1 for a failed start.
int Usage() {
  std::fprintf(stderr,
               "usage: tessory-charset-page [--port N] [--body TEXT] "
               "[--misbehave NAME]\n"
               "  --port 0 (the default) takes a free port; TEXT defaults to "
               "utf-8;\n"
               "  NAME: none no-head-end silent\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessory;
  peers::BlockStopSignals();
  peers::CharsetPage page;
  int port = 0;
  // Every option takes a value, so arguments are consumed in pairs; an option in last place with
  // no value ends with the usage text.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--port") {
      // atoi gives 0 for text that is not a number, so such a --port takes a free port.
      port = std::atoi(value.c_str());
      if (port < 0 || port > 65535) return Usage();
    } else if (arg == "--body") {
      page.SetBody(value);
    } else if (arg == "--misbehave") {
      auto parsed = peers::ParseCharsetMisbehaviour(value);
      if (!parsed) return Usage();
      page.SetMisbehaviour(*parsed);
    } else {
      return Usage();
    }
  }
  std::string error;
  if (!page.Start(static_cast<uint16_t>(port), &error)) {
    std::fprintf(stderr, "tessory-charset-page: %s\n", error.c_str());
    return 1;
  }
  // Flushed at once so a process reading this through a pipe learns the port, which matters when
  // port 0 chose it.
  std::printf("tessory-charset-page: listening on 127.0.0.1:%u\n", page.port());
  std::fflush(stdout);
  peers::WaitForStopSignal();
  return 0;
}
