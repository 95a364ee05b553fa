#include "app/desktop/main_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QWindow>

#include "app/desktop/autostart_entry.h"
#include "app/desktop/help_window.h"
#include "app/desktop/skin.h"
#include "fs/engine.h"
#include "fs/session/mount_session.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/text.h"

namespace tessory::desktop {
namespace {

// How often the exit looks whether the drive's threads are done.
constexpr int kExitPollMs = 100;
// An exit that has not ended after this many looks shows what it waits for;
// a quick one shows nothing.
constexpr int kExitQuietTicks = 5;
// The folder window opens this long after the drive appeared.
constexpr int kOpenFolderDelayMs = 3000;

constexpr char kCacheFolderName[] = "Tessory_Cache";

QString FromU16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<size_t>(text.size()));
}

// The painted labels of both states, and those of one state only.
struct PaintedLabel {
  int x, y;
  const char* text;
};
constexpr PaintedLabel kLabels[] = {
    {11, 68, "서버URL"},         {11, 93, "사용자 ID"},
    {11, 118, "사용자 암호"},    {317, 118, "암호보기"},
    {11, 143, "드라이브 경로"},  {11, 168, "윈도우 시작옵션"},
    {143, 169, "접속정보 저장"}, {277, 169, "시작시 자동실행"},
    {11, 193, "서버연결 상태"},
};
constexpr PaintedLabel kCollapsedLabels[] = {
    {309, 226, "서버쓰기동기화 보기"},
};
constexpr PaintedLabel kExpandedLabels[] = {
    {11, 226, "서버쓰기 동기화"},
    {12, 226, "서버쓰기 동기화"},
    {309, 226, "서버쓰기동기화 닫기"},
    {11, 258, "파일명"},
    {11, 283, "진행률"},
    {11, 308, "캐쉬폴더 경로"},
};

void DrawLabel(QPainter& painter, int x, int y, const QString& text) {
  painter.drawText(QRect(x, y, 300, 14), Qt::AlignLeft | Qt::AlignTop, text);
}

void OpenWithXdg(const QString& folder) {
  QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

}  // namespace

PlainLineEdit::PlainLineEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
}

QVariant PlainLineEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query == Qt::ImEnabled) return false;
  return QLineEdit::inputMethodQuery(query);
}

void PlainLineEdit::inputMethodEvent(QInputMethodEvent* event) {
  event->ignore();
}

// The controller's listener: every call is handed to the GUI thread, in
// the order made. The dialog outlives the controller, and so this.
class MainDialog::Listener final : public ConnectionListener {
 public:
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
  void ShowUploadFailure(const std::u16string& text) override {
    Hand([text](MainDialog* d) { d->ShowMessage(FromU16(text)); });
  }
  void DriveAppeared(const std::u16string& folder,
                     bool openFolderWindow) override {
    Hand([folder, openFolderWindow](MainDialog* d) {
      d->ApplyDriveAppeared(FromU16(folder), openFolderWindow);
    });
  }

 private:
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
      autoStartMode_(setup_.autoStart) {
  if (!setup_.openFolder) setup_.openFolder = OpenWithXdg;
  setFixedSize(kDialogWidth, kDialogHeight);
  setFont(LabelFont());
  setMouseTracking(true);
  BuildControls();
  listener_ = std::make_unique<Listener>(this);
  controller_ =
      std::make_unique<ConnectionController>(setup_.config, *listener_);
  controller_->SetAutoStartMode(autoStartMode_);
  exitTimer_.setInterval(kExitPollMs);
  connect(&exitTimer_, &QTimer::timeout, this, &MainDialog::ExitTick);
}

MainDialog::~MainDialog() {
  // Unmounts and waits for the attempt's threads: its last calls find the
  // dialog still here and are dropped with its queued events.
  controller_.reset();
}

QList<QWidget*> MainDialog::ExpandedArea() const {
  return {percent_, file_, progress_, browse_, cache_};
}

void MainDialog::BuildControls() {
  auto place = [](QWidget* widget, int x, int y, int w, int h) {
    widget->setGeometry(x, y, w, h);
  };
  host_ = new PlainLineEdit(this);
  place(host_, 124, 63, 167, 20);
  user_ = new PlainLineEdit(this);
  place(user_, 124, 88, 167, 20);
  password_ = new PlainLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  place(password_, 124, 113, 167, 20);
  showPassword_ = new QCheckBox(this);
  place(showPassword_, 300, 117, 13, 13);
  drives_ = new QComboBox(this);
  place(drives_, 124, 138, 167, 20);
  saveInfo_ = new QCheckBox(this);
  place(saveInfo_, 124, 168, 13, 13);
  autoStart_ = new QCheckBox(this);
  place(autoStart_, 259, 168, 13, 13);
  status_ = new QLabel(QStringLiteral("서버에 연결되지 않음"), this);
  place(status_, 124, 188, 160, 20);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect_ = new QPushButton(QStringLiteral("서버연결"), this);
  place(connect_, 232, 248, 91, 23);
  disconnect_ = new QPushButton(QStringLiteral("연결종료"), this);
  place(disconnect_, 328, 248, 91, 23);
  disconnect_->setEnabled(false);
  file_ = new QLineEdit(this);
  file_->setReadOnly(true);
  file_->setFrame(false);
  place(file_, 124, 254, 268, 20);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  place(progress_, 124, 280, 268, 14);
  percent_ = new QLabel(this);
  place(percent_, 52, 281, 50, 15);
  cache_ = new QLineEdit(this);
  cache_->setReadOnly(true);
  place(cache_, 124, 300, 242, 21);
  browse_ = new QPushButton(QStringLiteral("..."), this);
  place(browse_, 371, 300, 22, 21);

  for (QPushButton* button : {connect_, disconnect_, browse_}) {
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
  }
  // The ground colour behind the texts the skin shows through; the cache
  // folder's field stays white.
  QPalette ground = palette();
  ground.setColor(QPalette::Window, kGround);
  ground.setColor(QPalette::Base, kGround);
  ground.setColor(QPalette::Text, Qt::black);
  for (QWidget* widget : QList<QWidget*>{status_, percent_, file_}) {
    widget->setPalette(ground);
    widget->setFont(LabelFont());
  }
  QPalette white = cache_->palette();
  white.setColor(QPalette::Base, Qt::white);
  cache_->setPalette(white);
  for (QWidget* widget : ExpandedArea()) widget->hide();

  connect(connect_, &QPushButton::clicked, this, &MainDialog::OnConnect);
  connect(disconnect_, &QPushButton::clicked, this, &MainDialog::OnDisconnect);
  connect(showPassword_, &QCheckBox::toggled, this,
          &MainDialog::ApplyShowPassword);
  connect(saveInfo_, &QCheckBox::clicked, this, &MainDialog::OnSaveInfoToggled);
  connect(autoStart_, &QCheckBox::clicked, this,
          &MainDialog::OnAutoStartToggled);
  connect(browse_, &QPushButton::clicked, this, &MainDialog::Browse);
}

bool MainDialog::Start() {
  autoStart_->setChecked(settings_.ReadSwitch(kAutoStartKey));
  saveInfo_->setChecked(settings_.ReadSwitch(kSaveInfoKey));
  const ServerSettings server = settings_.ReadServer();
  if (!server.url.empty()) host_->setText(QString::fromStdString(server.url));
  if (!server.id.empty()) user_->setText(QString::fromStdString(server.id));
  const QString drivePath = QString::fromStdString(server.drivePath);
  BuildDriveList(drivePath.isEmpty() ? QChar() : drivePath.at(0).toUpper());

  std::u16string folder = Utf8ToUtf16(server.cacheFolder);
  std::u16string refusal;
  if (folder.empty()) {
    folder = DefaultCacheFolder();
    if (!AdoptCacheFolder(folder, &refusal)) {
      ShowMessage(QStringLiteral(
                      "Quelta Tessory 캐쉬 폴더 생성에 실패하였습니다.\n지정된 "
                      "경로에 폴더가 있는지 확인하시기 바랍니다.\n") +
                  FromU16(refusal));
      Q_EMIT fatal();
      return false;
    }
  } else if (!AdoptCacheFolder(folder, &refusal)) {
    // Not the program's own, or not to be made: left alone; the connect
    // step says why.
    folder = Utf8ToUtf16(server.cacheFolder);
  }
  cacheFolder_ = folder;
  cache_->setText(FromU16(cacheFolder_));
  cache_->setCursorPosition(0);
  // Every start begins with an empty cache (only a folder that carries the
  // program's marker is ever emptied).
  if (refusal.empty()) WipeCacheFolder(true);

  ReadPasswordThenMaybeConnect();
  return true;
}

void MainDialog::BuildDriveList(QChar preferred) {
  drives_->clear();
  int chosen = -1;
  for (char16_t letter = u'D'; letter <= u'Z'; ++letter) {
    if (DokanIsDriveInUse(letter)) continue;
    drives_->addItem(QString(QChar(letter)) + QStringLiteral(":\\"));
    if (chosen < 0 && QChar(letter) == preferred) chosen = drives_->count() - 1;
  }
  if (chosen < 0) chosen = drives_->count() - 1;
  drives_->setCurrentIndex(chosen);
}

void MainDialog::ReadPasswordThenMaybeConnect() {
  const QString user = user_->text();
  auto connectIfAuto = [this] {
    if (autoStartMode_) OnConnect();
  };
  if (user.isEmpty()) {
    connectIfAuto();
    return;
  }
  QPointer<MainDialog> self(this);
  secrets_.Read(user, [self, connectIfAuto](const SecretAnswer& answer) {
    if (!self) return;
    if (answer.found) self->password_->setText(answer.password);
    if (!answer.answered && self->saveInfo_->isChecked() &&
        !self->autoStartMode_) {
      self->TellSecretStoreRefused(answer.error);
    }
    connectIfAuto();
  });
}

bool MainDialog::connected() const {
  return controller_ && controller_->connected();
}

bool MainDialog::Idle() {
  return !controller_ || controller_->WaitUntilIdle(0);
}

void MainDialog::OnConnect() {
  if (!controller_ || exiting_) return;
  ConnectInputs inputs;
  inputs.hostLabel = ToU16(host_->text());
  inputs.user = ToU16(user_->text());
  inputs.password = ToU16(password_->text());
  const QString drive = drives_->currentText();
  inputs.driveLetter = drive.isEmpty() ? 0 : drive.at(0).unicode();
  inputs.cacheFolder = cacheFolder_;
  const bool wasAuto = autoStartMode_;
  autoStartMode_ = false;  // the first attempt ends it, whatever its outcome
  if (!controller_->OnConnect(inputs)) return;
  lastInputs_ = inputs;
  driveLetter_ = QChar(inputs.driveLetter);
  uploadSeen_ = false;
  if (saveInfo_->isChecked() && !wasAuto) {
    ServerSettings server;
    server.url = host_->text().toStdString();
    server.id = user_->text().toStdString();
    server.drivePath = drive.toStdString();
    server.cacheFolder = Utf16ToUtf8(cacheFolder_);
    settings_.WriteServer(server);
    SavePassword(user_->text(), password_->text());
  }
}

void MainDialog::OnDisconnect() {
  if (controller_) controller_->OnDisconnect();
}

void MainDialog::SavePassword(const QString& user, const QString& password) {
  if (user.isEmpty()) return;
  QPointer<MainDialog> self(this);
  secrets_.Write(user, password, [self](const SecretAnswer& answer) {
    if (self && !answer.answered) self->TellSecretStoreRefused(answer.error);
  });
}

void MainDialog::TellSecretStoreRefused(const QString& why) {
  if (secretRefusalTold_) return;
  secretRefusalTold_ = true;
  ShowMessage(QStringLiteral(
                  "암호를 보관할 보안 저장소(Secret Service)가 응답하지 않아 "
                  "암호는 저장되지 않았습니다.\n다른 접속정보는 저장되며, "
                  "암호는 연결할 때마다 입력하시기 바랍니다.") +
              (why.isEmpty() ? QString() : QStringLiteral("\n(") + why + ")"));
}

void MainDialog::OnSaveInfoToggled() {
  if (saveInfo_->isChecked()) {
    settings_.WriteSwitch(kSaveInfoKey, true);
    if (connected()) {
      ServerSettings server;
      server.url = Utf16ToUtf8(lastInputs_.hostLabel);
      server.id = Utf16ToUtf8(lastInputs_.user);
      server.drivePath = drives_->currentText().toStdString();
      server.cacheFolder = Utf16ToUtf8(cacheFolder_);
      settings_.WriteServer(server);
      SavePassword(FromU16(lastInputs_.user), FromU16(lastInputs_.password));
    }
    return;
  }
  settings_.WriteSwitch(kSaveInfoKey, false);
  // Forgets what was saved, the password with it; the fields stay.
  const QString savedUser =
      QString::fromStdString(settings_.Read(kServerSection, kIdKey));
  settings_.DeleteSection(kServerSection);
  for (const QString& user : {savedUser, user_->text()}) {
    if (!user.isEmpty()) secrets_.Remove(user, {});
  }
}

void MainDialog::OnAutoStartToggled() {
  const bool on = autoStart_->isChecked();
  settings_.WriteSwitch(kAutoStartKey, on);
  if (on) {
    WriteAutostartEntry(QCoreApplication::applicationFilePath().toStdString());
  } else {
    RemoveAutostartEntry();
  }
}

void MainDialog::ApplyShowPassword() {
  password_->setEchoMode(showPassword_->isChecked() ? QLineEdit::Normal
                                                    : QLineEdit::Password);
}

void MainDialog::Browse() {
  QFileDialog* chooser = new QFileDialog(
      this, QStringLiteral("[Quelta Tessory] 캐쉬 폴더를 선택합니다."));
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  chooser->setFileMode(QFileDialog::Directory);
  chooser->setOption(QFileDialog::ShowDirsOnly, true);
  connect(chooser, &QFileDialog::fileSelected, this,
          &MainDialog::ChooseCacheFolder);
  chooser->open();
}

void MainDialog::ChooseCacheFolder(const QString& chosen) {
  if (chosen.isEmpty()) return;
  QString folder = chosen;
  if (!folder.endsWith('/')) folder += '/';
  folder += QString::fromLatin1(kCacheFolderName);
  // Made at the next connect.
  cacheFolder_ = ToU16(folder);
  cache_->setText(folder);
  cache_->setCursorPosition(0);
}

void MainDialog::ShowMessage(const QString& text) {
  auto* box =
      new QMessageBox(QMessageBox::NoIcon, QString::fromLatin1(kMessageCaption),
                      text, QMessageBox::Ok, window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setFont(LabelFont());
  messages_.append(box);
  box->open();
}

QList<QWidget*> MainDialog::openMessages() const {
  QList<QWidget*> open;
  for (const QPointer<QWidget>& box : messages_) {
    if (box && box->isVisible()) open.append(box);
  }
  return open;
}

void MainDialog::ApplyStatus(const QString& text) {
  if (exitWaitShown_) return;  // the exit's own text stays
  status_->setText(text);
}

void MainDialog::ApplyControl(Control control, bool enabled) {
  switch (control) {
    case Control::kConnect:
      connect_->setEnabled(enabled);
      break;
    case Control::kDisconnect:
      disconnect_->setEnabled(enabled);
      break;
    case Control::kInputs:
      for (QWidget* widget :
           QList<QWidget*>{host_, user_, password_, drives_, browse_}) {
        widget->setEnabled(enabled);
      }
      break;
  }
}

void MainDialog::ApplyTransfer(const QString& file, const QString& percent,
                               int position) {
  // While the exit waits, the last upload stays in view: it is what the
  // exit waits for (its bytes may all be sent while the NAS has not yet
  // taken them).
  if (exiting_ && file.isEmpty()) return;
  file_->setText(file);
  file_->setCursorPosition(0);
  percent_->setText(percent);
  progress_->setValue(position);
  if (!file.isEmpty()) uploadSeen_ = true;
}

void MainDialog::ApplyDriveAppeared(const QString& folder, bool openWindow) {
  if (!openWindow) return;
  QTimer::singleShot(kOpenFolderDelayMs, this, [this, folder] {
    if (!exiting_) setup_.openFolder(folder);
  });
}

void MainDialog::OpenDriveFolder() {
  if (!connected() || driveLetter_.isNull()) return;
  setup_.openFolder(FromU16(DokanMountFolder(driveLetter_.unicode())));
}

void MainDialog::RequestExit(std::function<void()> done) {
  if (exiting_) return;
  exiting_ = true;
  exitDone_ = std::move(done);
  connect_->setEnabled(false);
  ExitTick();
  if (exiting_) exitTimer_.start();
}

void MainDialog::ExitTick() {
  if (!controller_) return;
  // An attempt under way may still mount: the drive goes as soon as it is
  // there.
  if (controller_->connected() && !disconnectAsked_) {
    disconnectAsked_ = controller_->OnDisconnect();
  }
  if (!controller_->WaitUntilIdle(0)) {
    if (++exitTicks_ == kExitQuietTicks && uploadSeen_) {
      // An upload is finishing: the window says so, and shows which,
      // instead of seeming stuck or gone.
      exitWaitShown_ = true;
      status_->setText(QStringLiteral("업로드를 마치고 종료합니다"));
      window()->show();
      window()->raise();
      SetExpanded(true);
    }
    return;
  }
  exitTimer_.stop();
  controller_.reset();
  if (exitDone_) exitDone_();
}

void MainDialog::SetExpanded(bool expanded) {
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  const int buttonsY = expanded ? 339 : 248;
  connect_->move(connect_->x(), buttonsY);
  disconnect_->move(disconnect_->x(), buttonsY);
  for (QWidget* widget : ExpandedArea()) widget->setVisible(expanded);
  if (parentWidget()) {
    parentWidget()->setFixedSize(kDialogWidth,
                                 expanded ? kDialogHeight : kCollapsedHeight);
  }
  update();
}

void MainDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kGround);
  DrawTitleStrip(painter, width(), 30);
  const int visibleHeight = expanded_ ? kDialogHeight : kCollapsedHeight;
  DrawFrame(painter, QRect(0, 0, width(), visibleHeight));
  painter.setFont(LabelFont());
  painter.setPen(kText);
  painter.drawText(QRect(32, 9, 200, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromLatin1(kProductName));

  // The heading: the product word twice, a pixel apart, for a bold look.
  const QString product = QStringLiteral("Tessory");
  painter.setPen(kAccent);
  DrawLabel(painter, 11, 36, product);
  DrawLabel(painter, 12, 36, product);
  const int productWidth = painter.fontMetrics().horizontalAdvance(product) + 1;
  painter.setPen(kText);
  DrawLabel(painter, 11 + productWidth + 3, 36, QStringLiteral("연결정보"));
  painter.setPen(QPen(kLine, 1));
  painter.drawLine(11, 54, 417, 54);

  painter.setPen(kText);
  for (const PaintedLabel& label : kLabels) {
    DrawLabel(painter, label.x, label.y, QString::fromUtf8(label.text));
  }
  DrawLabel(painter, 294, 68,
            QString::fromStdString(setup_.config.domainSuffix));
  if (expanded_) {
    for (const PaintedLabel& label : kExpandedLabels) {
      DrawLabel(painter, label.x, label.y, QString::fromUtf8(label.text));
    }
  } else {
    for (const PaintedLabel& label : kCollapsedLabels) {
      DrawLabel(painter, label.x, label.y, QString::fromUtf8(label.text));
    }
  }
  painter.setPen(QPen(kLine, 1));
  painter.drawLine(11, 216, 417, 216);

  DrawTitleButton(painter, HelpButtonRect().topLeft(), TitleButton::kHelp,
                  hovered_[kHelp]);
  DrawTitleButton(painter, MinimiseButtonRect().topLeft(),
                  TitleButton::kMinimise, hovered_[kMinimise]);
  DrawTitleButton(painter, HideButtonRect().topLeft(), TitleButton::kHide,
                  hovered_[kHide]);
  DrawExpander(painter, QPoint(294, 227), expanded_);
  if (!expanded_) {
    painter.setPen(QPen(kLine, 1));
    painter.drawLine(0, 277, 427, 277);
  }
}

MainDialog::Spot MainDialog::SpotAt(QPoint at) const {
  if (HelpButtonRect().contains(at)) return kHelp;
  if (MinimiseButtonRect().contains(at)) return kMinimise;
  if (HideButtonRect().contains(at)) return kHide;
  if (ExpanderRect().contains(at)) return kExpander;
  return kNone;
}

void MainDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint at = event->position().toPoint();
  const Spot spot = SpotAt(at);
  if (spot != kNone) {
    pressed_[spot] = true;
    return;
  }
  // A press on a box's painted label toggles the box and runs its handler.
  if (ShowPasswordLabelRect().contains(at)) {
    showPassword_->toggle();
    return;
  }
  if (SaveInfoLabelRect().contains(at)) {
    saveInfo_->toggle();
    OnSaveInfoToggled();
    return;
  }
  if (AutoStartLabelRect().contains(at)) {
    autoStart_->toggle();
    OnAutoStartToggled();
    return;
  }
  if (QRect(QPoint(1, 2), QPoint(426, 30)).contains(at)) {
    QWidget* top = window();
    if (top->windowHandle() && top->windowHandle()->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - top->pos();
  }
}

void MainDialog::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  const Spot spot = SpotAt(event->position().toPoint());
  if (spot == kNone || !pressed_[spot]) {
    for (bool& pressed : pressed_) pressed = false;
    QWidget::mouseReleaseEvent(event);
    return;
  }
  for (bool& pressed : pressed_) pressed = false;
  hovered_[spot] = false;
  update();
  RunSpot(spot);
}

void MainDialog::RunSpot(Spot spot) {
  switch (spot) {
    case kHelp:
      HelpWindow::Open();
      break;
    case kMinimise:
      window()->showMinimized();
      break;
    case kHide:
      Q_EMIT hideRequested();
      break;
    case kExpander:
      SetExpanded(!expanded_);
      break;
    default:
      break;
  }
}

void MainDialog::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    window()->move(event->globalPosition().toPoint() - dragOffset_);
    return;
  }
  const Spot spot = SpotAt(event->position().toPoint());
  bool changed = false;
  for (int i = 0; i < kSpotCount; ++i) {
    const bool over = i == spot;
    if (hovered_[i] != over) {
      hovered_[i] = over;
      if (!over) pressed_[i] = false;
      changed = true;
    }
  }
  setCursor(spot == kExpander ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (changed) update();
}

void MainDialog::leaveEvent(QEvent*) {
  for (int i = 0; i < kSpotCount; ++i) hovered_[i] = pressed_[i] = false;
  update();
}

}  // namespace tessory::desktop
