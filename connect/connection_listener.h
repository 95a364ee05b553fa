// What the connection sequence tells the front end (the command line now,
// a dialog later): the status text, messages for the user, which controls
// may be used, the progress of an upload and the drive that appeared.
#pragma once

#include <cstdint>
#include <string>

namespace tessory {

// The status texts, one per state of the connection.
inline constexpr char16_t kStatusNotConnected[] = u"서버에 연결되지 않음";
inline constexpr char16_t kStatusConnecting[] = u"서버와 연결 중";
inline constexpr char16_t kStatusConnected[] = u"서버에 정상연결 됨";
inline constexpr char16_t kStatusDisconnecting[] = u"서버와 연결종료 중";

// What a front end shows when the mounted drive finds the NAS gone, and back.
inline constexpr char16_t kNasNotAnswering[] =
    u"NAS가 응답하지 않습니다: 다시 응답할 때까지 드라이브의 파일을 쓸 수 "
    u"없습니다";
inline constexpr char16_t kNasAnswersAgain[] = u"NAS가 다시 응답합니다";

// The input messages of the connect step.
inline constexpr char16_t kEnterHostLabel[] = u"FTP 서버 URL을 입력하세요";
inline constexpr char16_t kEnterUser[] = u"FTP 사용자 ID를 입력하세요";

// The controls whose state the sequence sets. kInputs stands for the host,
// user and password inputs, the drive list and the cache folder's browse
// button together.
enum class Control { kConnect, kDisconnect, kInputs };

// Every call comes from the controller's delivery thread, one at a time, in
// the order the sequence makes them; never under a lock of the controller.
// A call may take its time (a modal message box, say): only later calls
// wait, the sequence's threads do not. A listener must not destroy its
// controller from inside a call, and must outlive it.
class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;

  virtual void ShowStatus(const std::u16string& text) = 0;
  // A message for the user with an OK button (never in auto-start mode,
  // except a mount that failed on this machine).
  virtual void ShowMessage(const std::u16string& text) = 0;
  virtual void EnableControl(Control control, bool enabled) = 0;
  // The upload in progress: its remote path, the percentage text such as
  // "(42%)" and the progress bar's position 0..100. ("", "", 0) clears them.
  virtual void ShowTransfer(const std::u16string& file,
                            const std::u16string& percentText,
                            int position) = 0;
  // An upload did not reach the NAS (the text says whether its content was
  // kept to be sent again).
  virtual void ShowUploadFailure(const std::u16string& text) = 0;
  // The server confirmed an upload whole: `file` is its remote path,
  // `size` its bytes (-1: not known). Nothing by default: a front end with
  // a progress bar has shown the bytes already.
  virtual void ShowUploadConfirmed(const std::u16string& /*file*/,
                                   int64_t /*size*/) {}
  // While mounted, the drive found the NAS not answering (false), or
  // answering again (true); each is told once per change. Nothing by
  // default.
  virtual void ShowNasAnswers(bool /*answers*/) {}
  // The closes' background uploads changed (a file queued, or one sent or
  // left kept): `done` files have run since the queue was last empty,
  // `waiting` are queued or under way, with `bytes` bytes. (0, 0, 0): the
  // queue is empty. Nothing by default.
  virtual void ShowUploadQueue(uint32_t /*done*/, uint32_t /*waiting*/,
                               uint64_t /*bytes*/) {}
  // The drive appeared; `folder` is the mount folder of its letter. A
  // windowed front end opens a file manager on it when `openFolderWindow`
  // (false in auto-start mode).
  virtual void DriveAppeared(const std::u16string& folder,
                             bool openFolderWindow) = 0;
};

}  // namespace tessory
