// The road from the connect command to a mounted drive and back, without
// any window: the connect step fills the session, a connection thread finds
// the NAS by its DDNS name, checks the FTP login and starts the mount
// thread, which sits in DokanMain while the drive is mounted; the front end
// is told of every step through a ConnectionListener.
//
// Threads: the caller's (the front end's; OnConnect, OnDisconnect and the
// destructor, one call at a time), one connection thread and one mount
// thread per attempt, and the controller's delivery thread, which handles
// the posted messages (a failed attempt, upload progress and failures) and
// makes every listener call, in order. The sequence's threads only post to
// it, so a slow listener never holds them up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connect/connection_listener.h"
#include "connect/drive_mount.h"
#include "connect/drive_settings.h"
#include "connect/nas_security.h"
#include "connect/service_config.h"
#include "fs/session/messages.h"

namespace tessory {

// What the user gave for one attempt.
struct ConnectInputs {
  std::u16string hostLabel;  // the DDNS name without the domain suffix
  std::u16string user;
  std::u16string password;     // may be empty
  char16_t driveLetter = 0;    // D..Z
  std::u16string cacheFolder;  // absolute; see AdoptCacheFolder
  DriveSettings drive;         // from the settings file
  // Asked, on the connection thread, about a certificate never seen for the
  // NAS; none: such a certificate is refused.
  CertificateQuestion askAboutCertificate;
  // Ends the message of a refused new certificate: how this front end
  // accepts one.
  std::u16string howToAcceptCertificate;
};

class ConnectionController final : public MessageSink {
 public:
  // `config` is the checked DDNS service configuration (LoadServiceConfig),
  // copied. One controller per process at a time; PrepareEngine() has
  // succeeded before. `listener` outlives the controller.
  ConnectionController(const DdnsServiceConfig& config,
                       ConnectionListener& listener);
  // The program's exit: a mounted drive is unmounted; then waits for the
  // attempt's threads (a lookup or login under way ends within its bounds
  // first) and delivers what is still queued.
  ~ConnectionController() override;
  ConnectionController(const ConnectionController&) = delete;
  ConnectionController& operator=(const ConnectionController&) = delete;

  // Auto-start mode: the program was started to connect without asking.
  // While it is set, the connect step skips its input checks and no
  // message is shown; it is cleared at the end of the first attempt,
  // whatever its outcome.
  void SetAutoStartMode(bool autoStart);
  bool autoStartMode() const;

  // The connect command. Refused (false) while the connect control is
  // disabled (an attempt is under way or the drive is mounted), and when
  // the inputs are refused: an empty host label or user (not checked in
  // auto-start mode), a drive letter outside D..Z or one in use, a cache
  // folder that cannot be made or is not the program's own. A refusal shows
  // its message and changes nothing else. Otherwise fills the session,
  // empties the containers and starts the attempt: true. The cache folder
  // is emptied once the lookup and the login have passed. Waits first for the
  // previous attempt's threads to end (the connection thread may still be
  // sending kept uploads).
  bool OnConnect(const ConnectInputs& inputs);

  // The disconnect command, while the drive is mounted (else false): asks
  // the drive host to unmount; the rest happens when DokanMain returns.
  bool OnDisconnect();

  // The drive letter has appeared and not yet gone.
  bool connected() const;
  // Waits up to `timeoutMs` until no attempt is under way (the connect
  // control enabled, the attempt's threads ended) and every listener call
  // made. Never from inside a listener call.
  bool WaitUntilIdle(uint32_t timeoutMs);
  // The last attempt's outcome: whether its drive appeared, and its
  // ConnectError code (0 when the lookup and the login passed).
  bool lastAttemptMounted() const;
  int lastError() const;

  // The session's dialogWindow while the controller lives: WM_CONNECT_FAILED
  // (wParam: the code), WM_TRANSFER_PROGRESS, WM_UPLOAD_FAILED,
  // WM_UPLOAD_CONFIRMED, WM_NAS_ANSWERS and WM_BACKGROUND_QUEUE. Any thread;
  // queues and returns.
  void PostMessage(uint32_t message, uintptr_t wParam,
                   intptr_t lParam) override;

 private:
  using Task = std::function<void()>;

  bool Refuse(const std::u16string& message);
  void JoinAttemptThreads();
  void ConnectionThread();
  // The connection thread's wait for the drive letter and what follows it.
  void AwaitDrive();
  void MountEnded(int result);
  // Handlers of the posted messages, on the delivery thread.
  void OnConnectFailed(int code);
  void OnTransferProgress();
  void OnBackgroundQueue();
  void OnUploadFailed();

  void Post(Task task);
  void Tell(std::function<void(ConnectionListener&)> call);
  void DeliveryLoop();
  bool DeliveryIdle();

  const DdnsServiceConfig config_;
  ConnectionListener& listener_;

  // mutex_ guards the state below. Lock order: mutex_, then queueMutex_;
  // never held while calling the listener or joining a thread.
  mutable std::mutex mutex_;
  std::condition_variable stateChanged_;
  bool autoStartMode_ = false;
  bool connectEnabled_ = true;
  bool disconnectEnabled_ = false;
  bool connectionRunning_ = false;  // the attempt's connection thread
  bool mountEnded_ = true;          // the attempt's mount thread, if any
  bool stopping_ = false;           // the destructor has begun
  bool lastMounted_ = false;
  int lastError_ = 0;
  // The attempt's question and the message of a login refused for its
  // security (shown instead of the code's own).
  CertificateQuestion askAboutCertificate_;
  std::u16string howToAccept_;
  std::u16string securityMessage_;
  std::unique_ptr<DriveMountThread> mountThread_;  // made by the connection
                                                   // thread
  // Started by OnConnect, joined by OnConnect and the destructor (the
  // caller's thread only).
  std::thread connectionThread_;

  // queueMutex_ guards the members below; a leaf lock.
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Task> queue_;
  bool delivering_ = false;
  bool quitting_ = false;
  std::thread deliveryThread_;  // last: starts once everything above exists
};

}  // namespace tessory
