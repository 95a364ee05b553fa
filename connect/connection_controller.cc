#include "connect/connection_controller.h"

#include <chrono>
#include <utility>

#include "connect/connect_error.h"
#include "connect/dorvex_account.h"
#include "connect/ftp_login_check.h"
#include "fs/engine.h"
#include "fs/session/mount_session.h"
#include "fs/upload/background_queue.h"
#include "fs/upload/pending_uploads.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/sync.h"
#include "platform/wininet/wininet.h"

namespace tessory {
namespace {

// A mount left behind by an attempt (one that appeared after its wait gave
// up) is asked to end this often until its thread is done.
constexpr DWORD kLeftoverUnmountPauseMs = 20;

bool IsDriveLetter(char16_t letter) { return letter >= u'D' && letter <= u'Z'; }

// The decimal value at the start of `text`, as the port text of the last
// lookup is read; 0 when it does not start with a digit.
int32_t LeadingNumber(const std::u16string& text) {
  int32_t value = 0;
  for (char16_t unit : text) {
    if (unit < u'0' || unit > u'9' || value > 0xFFFFFF) break;
    value = value * 10 + (unit - u'0');
  }
  return value;
}

// "(42%)": the share of the upload sent, truncated; an upload of nothing is
// complete.
int PercentSent(const TransferProgressValues& progress) {
  if (progress.total <= 0) return 100;
  const double share = static_cast<double>(progress.sent) /
                       static_cast<double>(progress.total) * 100.0;
  if (share <= 0) return 0;
  if (share >= 100) return 100;
  return static_cast<int>(share);
}

std::u16string Decimal(int value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

ConnectionController::ConnectionController(const DdnsServiceConfig& config,
                                           ConnectionListener& listener)
    : config_(config),
      listener_(listener),
      deliveryThread_([this] { DeliveryLoop(); }) {}

ConnectionController::~ConnectionController() {
  bool mounted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    mounted = Session().connectionState.load() == kConnected;
  }
  // The exit's unmount; it does not wait for the mount thread, the joins
  // below do.
  if (mounted) DokanUnmount(Session().driveLetter);
  JoinAttemptThreads();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    quitting_ = true;
  }
  queueChanged_.notify_all();
  deliveryThread_.join();  // delivers what is queued first
  if (Session().dialogWindow == this) Session().dialogWindow = nullptr;
}

void ConnectionController::SetAutoStartMode(bool autoStart) {
  std::lock_guard<std::mutex> lock(mutex_);
  autoStartMode_ = autoStart;
}

bool ConnectionController::autoStartMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return autoStartMode_;
}

bool ConnectionController::connected() const {
  return Session().connectionState.load() == kConnected;
}

bool ConnectionController::lastAttemptMounted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastMounted_;
}

int ConnectionController::lastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

bool ConnectionController::Refuse(const std::u16string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (autoStartMode_) {
    // The first attempt has ended.
    autoStartMode_ = false;
  } else {
    Tell([message](ConnectionListener& l) { l.ShowMessage(message); });
  }
  return false;
}

void ConnectionController::JoinAttemptThreads() {
  if (connectionThread_.joinable()) connectionThread_.join();
  std::unique_ptr<DriveMountThread> mount;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mount = std::move(mountThread_);
  }
  if (!mount) return;
  while (!mount->ended()) {
    if (DokanIsDriveInUse(Session().driveLetter)) {
      DokanUnmount(Session().driveLetter);
    }
    Sleep(kLeftoverUnmountPauseMs);
  }
  mount->Join();
}

bool ConnectionController::OnConnect(const ConnectInputs& inputs) {
  bool autoStart = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connectEnabled_ || stopping_) return false;
    autoStart = autoStartMode_;
  }
  // The previous attempt's threads still read the session; they are done,
  // or about to be, once the connect control is enabled.
  JoinAttemptThreads();

  // The checks come first: a refusal leaves the session as it was.
  if (!autoStart) {
    if (inputs.hostLabel.empty()) return Refuse(kEnterHostLabel);
    if (inputs.user.empty()) return Refuse(kEnterUser);
  }
  const char16_t letter = inputs.driveLetter;
  if (!IsDriveLetter(letter)) {
    return Refuse(u"드라이브 문자는 D부터 Z까지 지정할 수 있습니다.");
  }
  if (!autoStart && DokanIsDriveInUse(letter)) {
    return Refuse(std::u16string(1, letter) +
                  u": 드라이브는 이미 사용 중입니다.\n" +
                  DokanMountFolder(letter));
  }
  std::u16string refusal;
  if (!AdoptCacheFolder(inputs.cacheFolder, &refusal)) return Refuse(refusal);
  // Another program's mount may be using the folder: it is not emptied
  // under that mount's unsent writes.
  if (!ClaimCacheFolder(letter, &refusal)) return Refuse(refusal);

  Tell([](ConnectionListener& l) { l.ShowStatus(kStatusConnecting); });
  MountSession& session = Session();
  session.ftpUser = inputs.user;
  session.ftpPassword = inputs.password;
  session.listingUsesUtf8 = 0;
  session.ftpConnectFlags = kPassiveFtp;
  // What the last lookup found; this attempt's lookup sets both again.
  session.ftpPort = LeadingNumber(session.ftpPortText);
  const std::u16string suffix(config_.domainSuffix.begin(),
                              config_.domainSuffix.end());
  session.ftpServerName = inputs.hostLabel + suffix;
  ApplyDriveSettings(inputs.drive);
  PrepareDriveTables(letter);
  ResetForConnection();
  session.dialogWindow = this;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connectEnabled_ = false;
    connectionRunning_ = true;
    mountEnded_ = true;
    lastMounted_ = false;
    lastError_ = 0;
    askAboutCertificate_ = inputs.askAboutCertificate;
    howToAccept_ = inputs.howToAcceptCertificate;
    securityMessage_.clear();
    Tell([](ConnectionListener& l) {
      l.EnableControl(Control::kConnect, false);
    });
  }
  connectionThread_ = std::thread([this] { ConnectionThread(); });
  return true;
}

bool ConnectionController::OnDisconnect() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!disconnectEnabled_) return false;
    disconnectEnabled_ = false;
    // Told before the unmount: its end may follow at once.
    Tell([](ConnectionListener& l) {
      l.ShowStatus(kStatusDisconnecting);
      l.EnableControl(Control::kDisconnect, false);
      l.ShowTransfer(u"", u"", 0);
    });
  }
  DokanUnmount(Session().driveLetter);
  return true;
}

void ConnectionController::ConnectionThread() {
  MountSession& session = Session();
  if (session.internetSession == nullptr) {
    session.internetSession =
        InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  }
  // The login check's connection, kept for the drive.
  HINTERNET login = nullptr;
  int code = ServiceConfigured(config_)
                 ? CDorvex_Account(config_).SearchByHost()
                 : kServiceNotConfigured;
  if (code == kConnectOk) {
    // Names in every request and listing use the NAS's character set.
    FtpSetSessionUtf8(session.internetSession,
                      session.listingUsesUtf8 != 0 ? TRUE : FALSE);
    // The drive's logins follow the login check's rules.
    FtpSetSessionSecurity(session.internetSession, ConnectSecurity());
    CertificateQuestion ask;
    std::u16string howToAccept;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Nobody is asked in auto-start mode: a new certificate waits for a
      // connect the user makes.
      if (!autoStartMode_) ask = askAboutCertificate_;
      howToAccept = howToAccept_;
    }
    ftp::Refusal refusal;
    code = CheckFtpLoginTrusting(ask, kLoginCheckTimeoutMs, &refusal, &login);
    if (code != kConnectOk && refusal.kind != ftp::RefusalKind::kNone &&
        ConnectErrorOfRefusal(refusal) == code) {
      std::lock_guard<std::mutex> lock(mutex_);
      securityMessage_ = SecurityRefusalMessage(refusal, howToAccept);
    }
  }
  if (code != kConnectOk) {
    ReleaseCacheFolder();
    PostMessage(WM_CONNECT_FAILED, static_cast<uintptr_t>(code), 0);
  } else {
    // What an earlier run left in the cache folder is stale once the NAS
    // is reachable; a failed attempt leaves it alone.
    WipeCacheFolder(true);
    AdoptFirstLogin(std::exchange(login, nullptr));
    AwaitDrive();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  connectionRunning_ = false;
  stateChanged_.notify_all();
}

void ConnectionController::AwaitDrive() {
  MountSession& session = Session();
  const char16_t letter = session.driveLetter;
  DriveMountThread* mount = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      mountEnded_ = false;
      mountThread_ = std::make_unique<DriveMountThread>(
          [this](int result) { MountEnded(result); });
      mount = mountThread_.get();
    }
  }
  // The mount thread stays until JoinAttemptThreads, which runs on the
  // caller's thread only after this thread has ended.
  const bool appeared =
      mount != nullptr &&
      WaitForDriveLetter(letter, kDriveAppearTimeoutMs, *mount, [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
      });
  bool retry = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (appeared && !mountEnded_) {
      const bool openWindow = !autoStartMode_;
      const std::u16string folder = DokanMountFolder(letter);
      session.connectionState.store(kConnected);
      disconnectEnabled_ = true;
      lastMounted_ = true;
      Tell([folder, openWindow](ConnectionListener& l) {
        l.DriveAppeared(folder, openWindow);
        l.ShowStatus(kStatusConnected);
        l.EnableControl(Control::kDisconnect, true);
        l.EnableControl(Control::kInputs, false);
      });
      retry = !stopping_;
    } else if (!appeared) {
      Tell([](ConnectionListener& l) { l.ShowStatus(kStatusNotConnected); });
    }
    autoStartMode_ = false;
  }
  if (!appeared) {
    // The mount thread restores the controls when DokanMain returns.
    DokanUnmount(letter);
    return;
  }
  // Content that earlier uploads could not deliver goes now; failures come
  // back as WM_UPLOAD_FAILED.
  if (retry) {
    RetryPendingUploads();
    StartResendingKept();
  }
}

void ConnectionController::MountEnded(int result) {
  ReleaseCacheFolder();
  std::lock_guard<std::mutex> lock(mutex_);
  if (result != DOKAN_SUCCESS && !lastMounted_) {
    // The NAS took the login but this machine could not make the drive (no
    // /dev/fuse, no fusermount3, a folder that cannot be used): told even in
    // auto-start mode, as nothing the NAS does will mend it. Read here, on
    // the thread that ran DokanMain.
    const std::u16string text = MountFailureMessage(
        DokanMountFolder(Session().driveLetter), DokanLastMountFailure());
    Tell([text](ConnectionListener& l) { l.ShowMessage(text); });
  }
  connectEnabled_ = true;
  disconnectEnabled_ = false;
  Session().connectionState.store(kNotConnected);
  mountEnded_ = true;
  Tell([](ConnectionListener& l) {
    l.EnableControl(Control::kConnect, true);
    l.EnableControl(Control::kDisconnect, false);
    l.ShowStatus(kStatusNotConnected);
    l.EnableControl(Control::kInputs, true);
  });
  stateChanged_.notify_all();
}

void ConnectionController::OnConnectFailed(int code) {
  bool show = false;
  std::u16string message = ConnectErrorMessage(code);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!securityMessage_.empty()) message = securityMessage_;
    show = !autoStartMode_;
    autoStartMode_ = false;
    lastError_ = code;
    Session().connectionState.store(kNotConnected);
    connectEnabled_ = true;
    stateChanged_.notify_all();
  }
  if (show) listener_.ShowMessage(message);
  listener_.ShowStatus(kStatusNotConnected);
  listener_.EnableControl(Control::kConnect, true);
}

void ConnectionController::OnTransferProgress() {
  // Read now, as the message carries no data: the latest values count.
  const TransferProgressValues progress = Progress().Get();
  const int percent = PercentSent(progress);
  listener_.ShowTransfer(progress.path, u"(" + Decimal(percent) + u"%)",
                         percent);
}

void ConnectionController::OnBackgroundQueue() {
  // Read now, as the message carries no data: the latest values count.
  const BackgroundQueueState queue = BackgroundQueueNow();
  listener_.ShowUploadQueue(queue.done, queue.waiting, queue.bytes);
}

void ConnectionController::OnUploadFailed() {
  for (const UploadFailure& failure : TakeUploadFailures()) {
    listener_.ShowUploadFailure(UploadFailureText(failure));
  }
}

void ConnectionController::PostMessage(uint32_t message, uintptr_t wParam,
                                       intptr_t /*lParam*/) {
  switch (message) {
    case WM_CONNECT_FAILED:
      Post([this, code = static_cast<int>(wParam)] { OnConnectFailed(code); });
      break;
    case WM_TRANSFER_PROGRESS:
      Post([this] { OnTransferProgress(); });
      break;
    case WM_UPLOAD_FAILED:
      Post([this] { OnUploadFailed(); });
      break;
    case WM_UPLOAD_CONFIRMED:
      Post([this] {
        for (const ConfirmedUpload& upload : TakeConfirmedUploads()) {
          listener_.ShowUploadConfirmed(upload.path, upload.size);
        }
      });
      break;
    case WM_NAS_ANSWERS:
      Post(
          [this, answers = wParam != 0] { listener_.ShowNasAnswers(answers); });
      break;
    case WM_BACKGROUND_QUEUE:
      Post([this] { OnBackgroundQueue(); });
      break;
    default:
      break;
  }
}

void ConnectionController::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(task));
  }
  queueChanged_.notify_all();
}

void ConnectionController::Tell(std::function<void(ConnectionListener&)> call) {
  Post([this, call = std::move(call)] { call(listener_); });
}

void ConnectionController::DeliveryLoop() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  for (;;) {
    queueChanged_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
    if (queue_.empty()) return;  // quitting, and everything delivered
    Task task = std::move(queue_.front());
    queue_.pop_front();
    delivering_ = true;
    lock.unlock();
    task();
    lock.lock();
    delivering_ = false;
    if (queue_.empty()) {
      // Wakes WaitUntilIdle, which checks the queue under mutex_: taking
      // mutex_ once after the change means it cannot miss it.
      lock.unlock();
      { std::lock_guard<std::mutex> state(mutex_); }
      stateChanged_.notify_all();
      lock.lock();
    }
  }
}

bool ConnectionController::DeliveryIdle() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.empty() && !delivering_;
}

bool ConnectionController::WaitUntilIdle(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return stateChanged_.wait_for(
      lock, std::chrono::milliseconds(timeoutMs), [this] {
        return connectEnabled_ && !connectionRunning_ && mountEnded_ &&
               DeliveryIdle();
      });
}

}  // namespace tessory
