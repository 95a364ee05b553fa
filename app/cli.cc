#include "app/cli.h"

#include <malloc.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/certificate_prompt.h"
#include "app/cli_options.h"
#include "app/cli_usage.h"
#include "app/connect_command.h"
#include "app/mount_controller.h"
#include "app/password.h"
#include "app/pending_command.h"
#include "app/status_printer.h"
#include "app/stop_signals.h"
#include "platform/win32/text.h"

namespace tessory::cli {

int RunCli(int argc, char** argv) {
  // First of all: the password leaves the environment before anything could
  // start a child, and while no thread could read the environment.
  const std::optional<std::string> environmentPassword =
      TakeEnvironmentPassword();
  // Before any thread exists, so that only the main thread takes them.
  BlockStopSignals();
  // The read road allocates and frees buffers of about a megabyte on many
  // threads at once; served from the heap they would stay with the process
  // after they are freed. Mapped and unmapped one by one, the process holds
  // only the buffers in use, and a few arenas bound what small ones keep.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 4);
  CliOptions options;
  std::string error;
  if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                        &options, &error)) {
    // The reason and where to read more: the whole usage would push the
    // reason off the screen.
    std::cerr << "tessory-cli: " << error << "\n" << UsageHint(options.command);
    return 2;
  }
  const char16_t letter = static_cast<char16_t>(options.driveLetter);
  switch (options.command) {
    case Command::kHelp:
      std::cout << UsageText(options.helpTopic);
      return 0;
    case Command::kVersion:
      std::cout << VersionText();
      return 0;
    case Command::kUnmount:
      return RunUnmount(letter, Utf8ToUtf16(options.mountRoot), std::cout,
                        std::cerr);
    case Command::kPending:
      return RunPending(std::cout);
    case Command::kDiscard:
      return RunDiscard(options.remotePath, options.host, options.port,
                        options.user, std::cout, std::cerr);
    case Command::kForget:
      return RunForget(options.host, options.port, std::cout, std::cerr);
    case Command::kMount:
    case Command::kConnect:
      break;
  }
  std::string password;
  if (!ReadPassword(environmentPassword, options.passwordFile, &password,
                    &error)) {
    std::cerr << "tessory-cli: " << error << std::endl;
    return 1;
  }
  if (options.command == Command::kConnect) {
    ConnectPlan plan;
    plan.hostLabel = Utf8ToUtf16(options.host);
    plan.user = Utf8ToUtf16(options.user);
    plan.password = Utf8ToUtf16(password);
    plan.driveLetter = letter;
    plan.cacheFolder = Utf8ToUtf16(options.cacheFolder);
    plan.mountRoot = Utf8ToUtf16(options.mountRoot);
    plan.configPath = options.configPath;
    plan.autoStart = options.autoStart;
    plan.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    plan.tls = options.tls;
    plan.acceptNewCertificate = options.acceptNewCertificate;
    plan.backgroundUploads = options.backgroundUploads;
    plan.backgroundUploads = options.backgroundUploads;
    return RunConnect(plan, std::cout, std::cerr, WaitForStopSignal);
  }
  MountPlan plan;
  plan.host = Utf8ToUtf16(options.host);
  plan.port = options.port;
  plan.user = Utf8ToUtf16(options.user);
  plan.password = Utf8ToUtf16(password);
  plan.driveLetter = letter;
  plan.utf8 = options.utf8;
  plan.cacheFolder = Utf8ToUtf16(options.cacheFolder);
  plan.mountRoot = Utf8ToUtf16(options.mountRoot);
  plan.tls = options.tls;
  plan.acceptNewCertificate = options.acceptNewCertificate;
  plan.backgroundUploads = options.backgroundUploads;
  StatusPrinter status(std::cout, isatty(STDOUT_FILENO) == 1);
  return RunMount(plan, status, std::cerr, WaitForStopSignal);
}

}  // namespace tessory::cli
