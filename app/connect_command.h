// tessory-cli connect: the whole road by DDNS host label in the foreground,
// from the lookup to the mounted drive and back.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace tessory::cli {

struct ConnectPlan {
  std::u16string hostLabel;
  std::u16string user;
  std::u16string password;
  char16_t driveLetter = 0;    // D..Z
  std::u16string cacheFolder;  // empty: DefaultCacheFolder()
  std::u16string mountRoot;    // empty: the drive host's default
  std::string configPath;      // empty: DefaultConfigPath(), may be missing
  bool autoStart = false;
  bool outputIsTerminal = false;  // uploads' lines are rewritten in place
  std::string tls;                // --tls, over [drive] tls; empty: the file's
  bool acceptNewCertificate = false;
  bool backgroundUploads = false;  // --background-uploads, over [drive]
};

// Reads the DDNS service's settings, then runs one attempt of the
// connection sequence with `plan`'s inputs. Status texts go to `out`,
// messages to `errors`. While the attempt runs and the drive is mounted,
// `waitForStop(ms)` is called again and again and answers true when the
// user asked to stop: the drive is then unmounted (as soon as it is
// mounted, if the attempt is still under way). An unmount from elsewhere
// also ends the wait. Answers 0 when the drive was mounted and is
// unmounted again, 1 otherwise (a refusal, a failed attempt, a bad
// configuration file). Called once per process, on the main thread.
int RunConnect(const ConnectPlan& plan, std::ostream& out, std::ostream& errors,
               const std::function<bool(int)>& waitForStop);

}  // namespace tessory::cli
