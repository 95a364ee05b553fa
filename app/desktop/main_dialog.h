// The main dialog: the connection settings, the connection state, the
// upload in progress and the three switches, on the program's own drawn
// skin. It is a child of the top-level window (background_window.h), which
// it resizes, moves and hides. Connect and disconnect go through the
// connection controller, whose calls arrive on its delivery thread and are
// handed to the GUI thread here.
//
// Its work is spread over files by job: main_dialog.cc (the listener and
// the message boxes), main_dialog_layout.cc (the controls, the painted
// skin, the title bar's hot spots), main_dialog_settings.cc (what a start
// reads and the switches write), main_dialog_connect.cc (the connect flow)
// and main_dialog_uploads.cc (the upload's progress, the background
// queue a disconnect or the exit waits for, and the exit that waits for
// them).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop/desktop_notifier.h"
#include "app/desktop/plain_line_edit.h"
#include "app/desktop/secret_store.h"
#include "app/desktop/settings_file.h"
#include "connect/connection_controller.h"
#include "connect/service_config.h"

namespace tessory::desktop {

inline constexpr int kDialogWidth = 428;
inline constexpr int kDialogHeight = 369;
inline constexpr int kCollapsedHeight = 278;

// The caption of every message box.
inline constexpr char kMessageCaption[] = "Quelta Tessory";

class MainDialog final : public QWidget {
  Q_OBJECT
 public:
  struct Setup {
    DdnsServiceConfig config;
    std::string settingsPath;  // the INI file
    bool autoStart = false;
    // Opens a folder in the user's file manager; by default the desktop's
    // opener (folder_opener.h), with a message when there is none.
    std::function<void(const QString&)> openFolder;
    // While mounted, the NAS's FTP port is tried this often; a try that
    // fails marks the NAS unreachable until one succeeds.
    int nasProbeMs = 10000;
    // How long the desktop notifications of one kind are gathered.
    int notifyBurstMs = kBurstMs;
    // At auto start, a password the secret store could not give is asked
    // for again this often (a keyring unlocked later), until it comes or
    // the user connects.
    int passwordRetryMs = 15000;
    // Reads the saved password of a user; the secret store by default.
    std::function<void(const QString& user, SecretStore::Callback done)>
        readPassword;
  };

  MainDialog(Setup setup, QWidget* parent);
  ~MainDialog() override;

  // Loads the settings, builds the drive list, empties the cache folder and,
  // in auto-start mode, connects once the password is read. False when the
  // default cache folder cannot be made (its message is shown).
  bool Start();

  bool connected() const;
  QChar driveLetter() const { return driveLetter_; }
  // While mounted: the NAS's port did not answer the last try.
  bool nasUnreachable() const { return nasUnreachable_; }
  // The state in words, for the tray's tooltip: connected (with the drive's
  // folder), uploading, NAS unreachable, the background uploads a
  // disconnect or the exit waits for, not connected, or why auto start has
  // not connected.
  QString StateText() const;
  DesktopNotifier* notifier() { return &notifier_; }
  bool expanded() const { return expanded_; }
  void SetExpanded(bool expanded);
  // Opens the drive's folder, while connected.
  void OpenDriveFolder();
  // The program's exit: unmounts a mounted drive, waits (with the window
  // telling what for) until the connection's threads and uploads are done,
  // then calls `done`. Calls after the first are ignored.
  void RequestExit(std::function<void()> done);
  bool exiting() const { return exiting_; }
  // The controller has nothing under way and every call has reached the
  // dialog.
  bool Idle();

  // The controls, for the window and the tests.
  QLineEdit* hostEdit() const { return host_; }
  QLineEdit* userEdit() const { return user_; }
  QLineEdit* passwordEdit() const { return password_; }
  QCheckBox* showPasswordBox() const { return showPassword_; }
  QComboBox* driveCombo() const { return drives_; }
  QCheckBox* saveInfoBox() const { return saveInfo_; }
  QCheckBox* autoStartBox() const { return autoStart_; }
  // [drive] background_uploads of the settings file: a close returns once
  // the file is kept on this disk, and the upload follows.
  QCheckBox* backgroundUploadsBox() const { return backgroundUploads_; }
  QLabel* statusLabel() const { return status_; }
  // The drive's folder beside the status while mounted (a link that opens
  // it).
  QLabel* folderLabel() const { return folder_; }
  QPushButton* connectButton() const { return connect_; }
  QPushButton* disconnectButton() const { return disconnect_; }
  QLineEdit* fileEdit() const { return file_; }
  QProgressBar* progressBar() const { return progress_; }
  QLabel* percentLabel() const { return percent_; }
  QLineEdit* cacheEdit() const { return cache_; }
  QPushButton* browseButton() const { return browse_; }
  // The message boxes shown so far that are still open.
  QList<QWidget*> openMessages() const;

  // The painted labels' click areas and the title-bar hot spots.
  static QRect ShowPasswordLabelRect() { return QRect(317, 118, 44, 10); }
  static QRect SaveInfoLabelRect() { return QRect(143, 169, 75, 10); }
  static QRect AutoStartLabelRect() { return QRect(277, 169, 84, 10); }
  static QRect HelpButtonRect() { return QRect(380, 12, 12, 12); }
  static QRect MinimiseButtonRect() { return QRect(394, 12, 12, 12); }
  static QRect HideButtonRect() { return QRect(408, 12, 12, 12); }
  static QRect ExpanderRect() { return QRect(294, 226, 124, 10); }

 Q_SIGNALS:
  void hideRequested();
  // A start step showed a message that ends the program; sent once the
  // user has closed it.
  void fatal();
  // The window must come up (auto start could not read the password).
  void showRequested();
  // StateText or nasUnreachable changed.
  void stateChanged();
  // The help key or button.
  void helpRequested();

 public Q_SLOTS:
  void OnConnect();
  void OnDisconnect();
  // A chosen cache folder (the chooser's answer): Tessory_Cache inside it.
  void ChooseCacheFolder(const QString& chosen);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  class Listener;
  enum Spot { kNone = -1, kHelp, kMinimise, kHide, kExpander, kSpotCount };

  void BuildControls();
  // The controls of the expanded area.
  QList<QWidget*> ExpandedArea() const;
  void BuildDriveList(QChar preferred);
  void ShowMessage(const QString& text);
  // A message after which the program ends: fatal() once it is closed.
  void ShowFatal(const QString& text);
  void ReadPasswordThenMaybeConnect();
  // Auto start without a password: the window comes up with the other
  // fields, a line says why, and the store is asked again later.
  void HoldAutoStart(const QString& why, bool askAgain);
  void RetryPassword();
  void SavePassword(const QString& user, const QString& password);
  void TellSecretStoreRefused(const QString& why);
  void OnSaveInfoToggled();
  void OnAutoStartToggled();
  void OnBackgroundUploadsToggled();
  void ApplyShowPassword();
  void Browse();
  Spot SpotAt(QPoint at) const;
  void RunSpot(Spot spot);
  void ExitTick();

  // From the controller, on the GUI thread.
  void ApplyStatus(const QString& text);
  void ApplyControl(Control control, bool enabled);
  void ApplyTransfer(const QString& file, const QString& percent, int position);
  void ApplyDriveAppeared(const QString& folder, bool openWindow);
  void ApplyUploadFailure(const QString& text);
  void ApplyUploadQueue(uint32_t done, uint32_t waiting, uint64_t bytes);

  // The background uploads a disconnect or the exit waits for
  // (main_dialog_uploads.cc): whether the status shows them, and the
  // status that shows them while files wait, or the usual text once none
  // does.
  bool QueueInView() const;
  void ShowQueueOrStatus();

  // The NAS watch while mounted (main_dialog_watch.cc).
  void StartWatch();
  void StopWatch();
  void Probe();
  void ProbeAnswered(bool reachable);
  void ShowFolder();
  void ShowUnreachable();

  Setup setup_;
  SettingsFile settings_;
  SecretStore secrets_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<ConnectionController> controller_;
  bool autoStartMode_;
  ConnectInputs lastInputs_;  // the inputs of the last accepted connect
  QChar driveLetter_;
  std::u16string cacheFolder_;
  bool secretRefusalTold_ = false;
  DesktopNotifier notifier_;
  // Auto start waits for the password (HoldAutoStart); why, for the tray.
  QString autoStartHeld_;
  QTimer passwordRetry_;
  // A read of the retry is under way: no second one is started meanwhile
  // (a keyring that prompts for its unlock would prompt twice).
  bool passwordRetryReading_ = false;

  QString mountFolder_;  // the drive's folder while mounted
  QTimer probeTimer_;
  QTcpSocket* probe_ = nullptr;
  bool nasUnreachable_ = false;
  QString uploadText_;  // the upload under way, for StateText

  bool expanded_ = false;
  bool hovered_[kSpotCount] = {};
  bool pressed_[kSpotCount] = {};
  bool dragging_ = false;
  QPoint dragOffset_;

  bool exiting_ = false;
  bool disconnectAsked_ = false;
  std::function<void()> exitDone_;
  QTimer exitTimer_;
  int exitTicks_ = 0;
  bool exitWaitShown_ = false;
  bool uploadSeen_ = false;  // an upload was shown since the last connect

  // The disconnect button was taken, and the mount has not ended yet.
  bool disconnecting_ = false;
  // The background queue as last told: files run since it filled, files
  // waiting and their bytes.
  uint32_t queueDone_ = 0;
  uint32_t queueWaiting_ = 0;
  uint64_t queueBytes_ = 0;
  bool queueShown_ = false;      // the status shows the queue
  bool queueAbandoned_ = false;  // the exit stopped waiting for it
  QString statusText_;           // the controller's last status text

  QLineEdit* host_;
  QLineEdit* user_;
  QLineEdit* password_;
  QCheckBox* showPassword_;
  QComboBox* drives_;
  QCheckBox* saveInfo_;
  QCheckBox* autoStart_;
  QCheckBox* backgroundUploads_;
  QLabel* status_;
  QLabel* folder_;
  QPushButton* connect_;
  QPushButton* disconnect_;
  QLineEdit* file_;
  QProgressBar* progress_;
  QLabel* percent_;
  QLineEdit* cache_;
  QPushButton* browse_;
  QList<QPointer<QWidget>> messages_;
};

}  // namespace tessory::desktop
