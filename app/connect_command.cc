#include "app/connect_command.h"

#include "app/cache_folder.h"
#include "app/certificate_prompt.h"
#include "app/connect_printer.h"
#include "app/upload_wait.h"
#include "connect/connection_controller.h"
#include "connect/drive_settings.h"
#include "connect/service_config.h"
#include "fs/engine.h"
#include "platform/dokan/dokan.h"

namespace tessory::cli {
namespace {

// How long each look at the controller waits once a stop was asked for.
constexpr int kStopPollMs = 100;

}  // namespace

int RunConnect(const ConnectPlan& plan, std::ostream& out, std::ostream& errors,
               const std::function<bool(int)>& waitForStop) {
  DdnsServiceConfig config;
  std::string error;
  const bool configNamed = !plan.configPath.empty();
  const std::string configPath =
      configNamed ? plan.configPath : DefaultConfigPath();
  DriveSettings drive;
  if (!LoadServiceConfig(configPath, configNamed, &config, &error) ||
      !LoadDriveSettings(configPath, configNamed, &drive, &error)) {
    errors << "tessory-cli: " << error << std::endl;
    return 1;
  }
  if (!plan.tls.empty()) ftp::ParseTlsMode(plan.tls, &drive.tls);
  if (plan.backgroundUploads) drive.backgroundUploads = true;
  if (!PrepareEngine()) {
    errors << "Wininet 라이브러리 초기화에 실패하였습니다.\n잠시 후 다시 "
              "실해하여 주시기 바랍니다."
           << std::endl;
    return 1;
  }
  if (!plan.mountRoot.empty()) DokanSetMountRoot(plan.mountRoot.c_str());

  ConnectInputs inputs;
  inputs.hostLabel = plan.hostLabel;
  inputs.user = plan.user;
  inputs.password = plan.password;
  inputs.driveLetter = plan.driveLetter;
  inputs.cacheFolder = CacheFolderToUse(plan.cacheFolder);
  inputs.drive = drive;
  inputs.askAboutCertificate = CertificatePrompt(plan.acceptNewCertificate);
  inputs.howToAcceptCertificate = HowToAcceptOnTheCommandLine();

  ConnectPrinter printer(out, errors, plan.outputIsTerminal);
  bool mounted = false;
  {
    ConnectionController controller(config, printer);
    controller.SetAutoStartMode(plan.autoStart);
    if (!controller.OnConnect(inputs)) return 1;
    bool stopAsked = false;
    bool disconnecting = false;
    UploadWait uploads(
        [&](const std::string& line) { out << line << std::endl; });
    while (!controller.WaitUntilIdle(0)) {
      const bool stop = waitForStop(kStopPollMs);
      // While the drive goes, queued background uploads are sent; a second
      // stop leaves the rest kept.
      if (disconnecting) {
        uploads.Poll(stop);
        continue;
      }
      if (stop) stopAsked = true;
      // Before the drive is up there is nothing to unmount yet; the ask
      // waits for it, or for the attempt to fail.
      if (stopAsked && controller.connected()) {
        controller.OnDisconnect();
        disconnecting = true;
      }
    }
    mounted = controller.lastAttemptMounted();
  }  // delivers the last lines
  return mounted ? 0 : 1;
}

}  // namespace tessory::cli
