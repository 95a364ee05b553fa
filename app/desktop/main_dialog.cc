/*
 * The listener carries the connection controller's calls to the dialog, and this code also builds
 * the dialog and shows its message boxes. The constructor fills in password reading and folder
 * opening when Setup leaves them empty, builds the controls, makes the listener before the
 * controller that reports through it, and sets up three timers without starting them. The
 * destructor resets the controller first, so its threads end while the dialog still stands.
 * Message boxes open window-modal and delete themselves when closed; guarded pointers let
 * openMessages list only the live, visible ones.
 */
#include "app/desktop/main_dialog.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "app/desktop/folder_opener.h"
#include "app/desktop/main_dialog_parts.h"
#include "app/desktop/skin.h"

namespace tessory::desktop {
namespace {

// A message box is at least this wide, so that the window manager shows
// its whole title.
constexpr int kMessageMinWidth = 320;

}  // namespace

// The controller's listener: every call is handed to the GUI thread, in
// the order made. The dialog outlives the controller, and so this.
class MainDialog::Listener final : public ConnectionListener {
 public:
  // The dialog is not owned here.
  explicit Listener(MainDialog* dialog) : dialog_(dialog) {}

  void ShowStatus(const std::u16string& text) override {
    Hand([text](MainDialog* d) { d->ApplyStatus(FromU16(text)); });
  }
  void ShowMessage(const std::u16string& text) override {
    Hand([text](MainDialog* d) { d->ShowMessage(FromU16(text)); });
  }
  void EnableControl(Control control, bool enabled) override {
    Hand([control, enabled](MainDialog* d) {
      d->ApplyControl(control, enabled);
    });
  }
  void ShowTransfer(const std::u16string& file,
                    const std::u16string& percentText, int position) override {
    Hand([file, percentText, position](MainDialog* d) {
      d->ApplyTransfer(FromU16(file), FromU16(percentText), position);
    });
  }
  void ShowUploadQueue(uint32_t done, uint32_t waiting,
                       uint64_t bytes) override {
    Hand([done, waiting, bytes](MainDialog* d) {
      d->ApplyUploadQueue(done, waiting, bytes);
    });
  }
  void ShowUploadFailure(const std::u16string& text) override {
    Hand([text](MainDialog* d) { d->ApplyUploadFailure(FromU16(text)); });
  }
  void DriveAppeared(const std::u16string& folder,
                     bool openFolderWindow) override {
    Hand([folder, openFolderWindow](MainDialog* d) {
      d->ApplyDriveAppeared(FromU16(folder), openFolderWindow);
    });
  }

 private:
  // Each call, with its arguments copied by value, is queued to the dialog's thread with the
  // dialog as context. Events posted to one receiver run in posting order, so the calls arrive in
  // the order made, and the text is converted to QString only there.
  template <typename Call>
  void Hand(Call call) {
    MainDialog* dialog = dialog_;
    QMetaObject::invokeMethod(
        dialog, [dialog, call] { call(dialog); }, Qt::QueuedConnection);
  }

  MainDialog* const dialog_;
};

MainDialog::MainDialog(Setup setup, QWidget* parent)
    : QWidget(parent),
      setup_(std::move(setup)),
      settings_(setup_.settingsPath),
      autoStartMode_(setup_.autoStart),
      notifier_(nullptr, setup_.notifyBurstMs) {
  if (!setup_.readPassword) {
    // The default reads through the dialog's own secret store member, which lives as long as the
    // dialog.
    setup_.readPassword = [this](const QString& user,
                                 SecretStore::Callback done) {
      secrets_.Read(user, std::move(done));
    };
  }
  if (!setup_.openFolder) {
    // When no opener starts, the reason becomes a message box.
    setup_.openFolder = [this](const QString& folder) {
      QString why;
      if (!OpenFolderOnDesktop(folder, &why)) ShowMessage(why);
    };
  }
  setFixedSize(kDialogWidth, kDialogHeight);
  setFont(LabelFont());
  setMouseTracking(true);
  BuildControls();
  // The controller keeps a reference to the listener, so the listener must exist first.
  listener_ = std::make_unique<Listener>(this);
  controller_ =
      std::make_unique<ConnectionController>(setup_.config, *listener_);
  // The auto-start mode is given to the controller here, at construction, before Start.
  controller_->SetAutoStartMode(autoStartMode_);
  exitTimer_.setInterval(kExitPollMs);
  connect(&exitTimer_, &QTimer::timeout, this, &MainDialog::ExitTick);
  probeTimer_.setInterval(setup_.nasProbeMs);
  connect(&probeTimer_, &QTimer::timeout, this, &MainDialog::Probe);
  passwordRetry_.setInterval(setup_.passwordRetryMs);
  connect(&passwordRetry_, &QTimer::timeout, this, &MainDialog::RetryPassword);
}

MainDialog::~MainDialog() {
  // Unmounts and waits for the attempt's threads: its last calls find the
  // dialog still here and are dropped with its queued events.
  controller_.reset();
}

bool MainDialog::connected() const {
  return controller_ && controller_->connected();
}

bool MainDialog::Idle() {
  // A zero wait only checks; with no controller the dialog counts as idle.
  return !controller_ || controller_->WaitUntilIdle(0);
}

void MainDialog::ShowMessage(const QString& text) {
  auto* box =
      new QMessageBox(QMessageBox::NoIcon, QString::fromLatin1(kMessageCaption),
                      text, QMessageBox::Ok, window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setFont(LabelFont());
  // QMessageBox lays itself out on a grid, and a spacer row across every column sets its minimum
  // width to 320 px.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    grid->addItem(new QSpacerItem(kMessageMinWidth, 0, QSizePolicy::Minimum,
                                  QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  // The guarded pointer turns null once the box deletes itself on close, so the list keeps such
  // entries and openMessages skips them.
  messages_.append(box);
  box->open();
}

void MainDialog::ShowFatal(const QString& text) {
  ShowMessage(text);
  // The program ends once the user has read why, not before the box is
  // even drawn.
  connect(static_cast<QMessageBox*>(messages_.back().data()),
          &QMessageBox::finished, this, [this] { Q_EMIT fatal(); });
}

QList<QWidget*> MainDialog::openMessages() const {
  QList<QWidget*> open;
  for (const QPointer<QWidget>& box : messages_) {
    if (box && box->isVisible()) open.append(box);
  }
  return open;
}

}  // namespace tessory::desktop
