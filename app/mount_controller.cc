/*
 * Carries a command-line mount from its plan to an ended drive. Prepare makes every check first:
 * it loads the drive settings, readies the engine, refuses a letter in use, fills the shared
 * session and claims the cache folder. RunMount then checks the login, wipes the cache and hands
 * the login connection to the drive before the mount thread starts. The status printer serves as
 * the session's dialog window while the drive runs, and the wait loop asks the caller's stop
 * callback in 200 ms steps until the mount thread ends. RunUnmount only asks the drive host to
 * unmount a letter that is already in use.
 */
#include "app/mount_controller.h"

#include "app/cache_folder.h"
#include "app/certificate_prompt.h"
#include "app/upload_wait.h"
#include "connect/connect_error.h"
#include "connect/drive_mount.h"
#include "connect/drive_settings.h"
#include "connect/ftp_login_check.h"
#include "connect/nas_security.h"
#include "connect/service_config.h"
#include "fs/engine.h"
#include "fs/session/mount_session.h"
#include "fs/upload/pending_uploads.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/text.h"

namespace tessory::cli {
namespace {

// kStatusDisconnecting is printed both by RunMount's wait loop and by RunUnmount.
constexpr char kStatusConnecting[] = "서버와 연결 중";
constexpr char kStatusConnected[] = "서버에 정상연결 됨";
constexpr char kStatusDisconnecting[] = "서버와 연결종료 중";
constexpr char kStatusNotConnected[] = "서버에 연결되지 않음";

std::string Text(std::u16string_view text) { return Utf16ToUtf8(text); }

// Each byte is widened on its own, which holds because to_string yields only ASCII digits and '-';
// 2121 becomes u"2121".
std::u16string PortText(int port) {
  std::string text = std::to_string(port);
  return std::u16string(text.begin(), text.end());
}

// As the connect handler fills it for a new connection.
void FillSession(const MountPlan& plan) {
  PrepareDriveTables(plan.driveLetter);
  MountSession& session = Session();
  session.ftpUser = plan.user;
  session.ftpPassword = plan.password;
  session.ftpServerName = plan.host;
  session.ftpPortText = PortText(plan.port);
  session.ftpPort = plan.port;
  session.listingUsesUtf8 = plan.utf8 ? 1 : 0;
  // The connect flags are always passive FTP here; nothing in the plan changes them.
  session.ftpConnectFlags = kPassiveFtp;
  ResetForConnection();
}

// Checks made before anything changes: nothing is mounted or deleted when
// one of them fails.
bool Prepare(const MountPlan& plan, std::ostream& errors) {
  DriveSettings drive;
  std::string settingsError;
  if (!LoadDriveSettings(DefaultConfigPath(), false, &drive, &settingsError)) {
    errors << "tessory-cli: " << settingsError << std::endl;
    return false;
  }
  // The file's settings load first and the command line then overrides them: --tls replaces the
  // file's tls only when given, and --background-uploads can only turn background uploads on,
  // never off.
  if (!plan.tls.empty()) ftp::ParseTlsMode(plan.tls, &drive.tls);
  if (plan.backgroundUploads) drive.backgroundUploads = true;
  if (!PrepareEngine()) {
    errors << "Wininet 라이브러리 초기화에 실패하였습니다.\n잠시 후 다시 "
              "실해하여 주시기 바랍니다."
           << std::endl;
    return false;
  }
  if (!plan.mountRoot.empty()) DokanSetMountRoot(plan.mountRoot.c_str());
  // The mount root is set before this test, so the in-use check and the folder named in the
  // message refer to the same root.
  if (DokanIsDriveInUse(plan.driveLetter)) {
    errors << Text(std::u16string(1, plan.driveLetter))
           << " 드라이브는 이미 사용 중입니다: "
           << Text(DokanMountFolder(plan.driveLetter)) << std::endl;
    return false;
  }
  // Shared state changes only from here on. A cache-folder refusal below leaves the session
  // filled, but nothing has been mounted or deleted yet.
  FillSession(plan);
  ApplyDriveSettings(drive);
  std::u16string error;
  // ClaimCacheFolder is skipped when AdoptCacheFolder fails, and whichever one fails leaves its
  // text in error.
  if (!AdoptCacheFolder(CacheFolderToUse(plan.cacheFolder), &error) ||
      !ClaimCacheFolder(plan.driveLetter, &error)) {
    errors << Text(error) << std::endl;
    return false;
  }
  return true;
}

}  // namespace

int RunMount(const MountPlan& plan, StatusPrinter& status, std::ostream& errors,
             const std::function<bool(int)>& waitForStop) {
  // A refusal in Prepare answers 1 before any status line is printed.
  if (!Prepare(plan, errors)) return 1;
  MountSession& session = Session();
  status.Print(kStatusConnecting);
  // The drive's logins follow the login check's rules.
  FtpSetSessionSecurity(session.internetSession, ConnectSecurity());
  // Names in every request and listing use the NAS's character set: the
  // login check's connection is kept for the drive.
  FtpSetSessionUtf8(session.internetSession, plan.utf8 ? TRUE : FALSE);
  ftp::Refusal refusal;
  HINTERNET login = nullptr;
  if (int code =
          CheckFtpLoginTrusting(CertificatePrompt(plan.acceptNewCertificate),
                                kLoginCheckTimeoutMs, &refusal, &login);
      code != kConnectOk) {
    status.Print(kStatusNotConnected);
    status.Flush();
    // The security message is chosen only when a refusal was recorded and that refusal's own error
    // code is the one the check answered; every other failure gets the plain message for its code.
    const bool security = refusal.kind != ftp::RefusalKind::kNone &&
                          ConnectErrorOfRefusal(refusal) == code;
    errors << Text(security ? SecurityRefusalMessage(
                                  refusal, HowToAcceptOnTheCommandLine())
                            : ConnectErrorMessage(code))
           << std::endl;
    return 1;
  }
  // The cache is wiped only after a successful login, so a failed login leaves the cache folder as
  // it was.
  WipeCacheFolder(true);
  AdoptFirstLogin(login);
  // From here the engine's posted messages reach the printer; both returns below clear this
  // pointer again.
  session.dialogWindow = &status;

  int result = DOKAN_ERROR;
  {
    DriveMountThread mount;
    // There are three outcomes. The letter appeared; or the mount ended with success before the
    // letter was seen; or neither happened, which is a failure.
    const bool appeared =
        WaitForDriveLetter(plan.driveLetter, kDriveAppearTimeoutMs, mount);
    // A drive unmounted from elsewhere before it was seen ended normally.
    const bool endedNormally =
        !appeared && mount.ended() && mount.Join() == DOKAN_SUCCESS;
    if (!appeared && !endedNormally) {
      // A mount that is still running is unmounted first, so Join does not wait on a live drive.
      if (!mount.ended()) DokanUnmount(plan.driveLetter);
      mount.Join();
      const std::string reason = mount.failure();
      session.dialogWindow = nullptr;
      status.Print(kStatusNotConnected);
      status.Flush();
      errors << "드라이브를 연결하지 못했습니다: "
             << Text(DokanMountFolder(plan.driveLetter))
             << (reason.empty() ? std::string() : " (" + reason + ")")
             << std::endl;
      return 1;
    }
    if (appeared) {
      session.connectionState.store(kConnected);
      status.Print(std::string(kStatusConnected) + ": " +
                   Text(DokanMountFolder(plan.driveLetter)));
      // Uploads kept from earlier are retried once the drive is up, and a positive count of those
      // still waiting is shown as a status line.
      if (int waiting = RetryPendingUploads(); waiting > 0) {
        status.Print("NAS에 아직 올리지 못한 파일: " + std::to_string(waiting));
      }
      StartResendingKept();
    }
    // Once the drive is going (asked here, or unmounted from elsewhere),
    // queued background uploads are sent before the mount ends; a stop
    // asked then leaves the rest kept.
    bool unmountAsked = false;
    UploadWait uploads([&](const std::string& line) { status.Print(line); });
    // On the first stop the loop asks for the unmount and skips the poll for that pass. Poll runs
    // only once the unmount was asked here or the letter has gone from elsewhere, and stop is
    // handed on so that a later stop reaches UploadWait.
    while (!mount.ended()) {
      const bool stop = waitForStop(200);
      if (!unmountAsked && stop) {
        status.Print(kStatusDisconnecting);
        DokanUnmount(plan.driveLetter);
        unmountAsked = true;
        continue;
      }
      if (unmountAsked || !DokanIsDriveInUse(plan.driveLetter)) {
        uploads.Poll(stop);
      }
    }
    // Join gives the drive host's result; only DOKAN_SUCCESS maps to exit status 0.
    result = mount.Join();
  }
  session.connectionState.store(kNotConnected);
  status.Print(kStatusNotConnected);
  status.Flush();
  session.dialogWindow = nullptr;
  return result == DOKAN_SUCCESS ? 0 : 1;
}

int RunUnmount(char16_t driveLetter, const std::u16string& mountRoot,
               std::ostream& out, std::ostream& errors) {
  if (!mountRoot.empty()) DokanSetMountRoot(mountRoot.c_str());
  if (!DokanIsDriveInUse(driveLetter)) {
    errors << Text(std::u16string(1, driveLetter))
           << " 드라이브는 연결되어 있지 않습니다: "
           << Text(DokanMountFolder(driveLetter)) << std::endl;
    return 1;
  }
  out << kStatusDisconnecting << std::endl;
  // The disconnecting line has already gone to out when a false from DokanUnmount answers 1.
  if (!DokanUnmount(driveLetter)) {
    errors << "연결을 끊지 못했습니다: " << Text(DokanMountFolder(driveLetter))
           << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace tessory::cli
