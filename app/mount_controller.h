// The mount road of the command line: from the inputs to a mounted drive,
// the wait in the foreground, and the unmount.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "app/status_printer.h"

namespace tessory::cli {

struct MountPlan {
  std::u16string host;
  int port = 21;
  std::u16string user;
  std::u16string password;
  char16_t driveLetter = 0;    // D..Z
  bool utf8 = true;            // the NAS's names are UTF-8 (else CP949)
  std::u16string cacheFolder;  // empty: DefaultCacheFolder()
  std::u16string mountRoot;    // empty: the drive host's default
  std::string tls;             // --tls, over [drive] tls; empty: the file's
  bool acceptNewCertificate = false;
  bool backgroundUploads = false;  // --background-uploads, over [drive]
};

// Fills the session, adopts the cache folder, refuses a drive letter in use,
// checks the login, empties the cache folder and mounts. Every refusal
// prints its reason on `errors` and answers 1 with nothing mounted and
// nothing deleted. Once mounted, the status texts go to `status`, and the
// road waits: `waitForStop(ms)` is called again and again and answers true
// when the user asked to stop; the drive is then unmounted. An unmount from
// elsewhere also ends the wait. After an ordinary unmount the open-file
// table is cleared (and with it the cache folder). Answers 0 then.
// Called once per process, on the main thread.
int RunMount(const MountPlan& plan, StatusPrinter& status, std::ostream& errors,
             const std::function<bool(int)>& waitForStop);

// Unmounts the drive of `driveLetter` under `mountRoot` (empty: the
// default), mounted by this or another process. 1 with a message when the
// letter is not mounted.
int RunUnmount(char16_t driveLetter, const std::u16string& mountRoot,
               std::ostream& out, std::ostream& errors);

}  // namespace tessory::cli
