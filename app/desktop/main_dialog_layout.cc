// The main dialog's controls, their places, the painted skin and the
// title bar's hot spots.
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "app/desktop/main_dialog.h"
#include "app/desktop/main_dialog_parts.h"
#include "app/desktop/plain_line_edit.h"
#include "app/desktop/skin.h"

namespace tessory::desktop {
namespace {

// The painted labels of both states, and those of one state only.
struct PaintedLabel {
  // Top-left corner, in dialog pixels, of the 300 by 14 box that DrawLabel draws the text in.
  int x, y;
  // UTF-8 text, decoded with QString::fromUtf8 on every paint.
  const char* text;
};
// Painted in both states; each y sits about five pixels below its control's top, as with the host
// field at 63 and its label at 68.
constexpr PaintedLabel kLabels[] = {
    {11, 68, "서버URL"},         {11, 93, "사용자 ID"},
    {11, 118, "사용자 암호"},    {317, 118, "암호보기"},
    {11, 143, "드라이브 경로"},  {11, 168, "윈도우 시작옵션"},
    {143, 169, "접속정보 저장"}, {277, 169, "시작시 자동실행"},
    {11, 193, "서버연결 상태"},
};
// Only while collapsed: the expander's caption, at x 309, just right of the expander drawn at 294.
constexpr PaintedLabel kCollapsedLabels[] = {
    {309, 226, "서버쓰기동기화 보기"},
};
// Only while expanded; the section heading is drawn twice, at x 11 and 12, for the same bold look
// as the product heading.
constexpr PaintedLabel kExpandedLabels[] = {
    {11, 226, "서버쓰기 동기화"},
    {12, 226, "서버쓰기 동기화"},
    {309, 226, "서버쓰기동기화 닫기"},
    {143, 227, "백그라운드 업로드"},
    {11, 258, "파일명"},
    {11, 283, "진행률"},
    {11, 308, "캐쉬폴더 경로"},
};

void DrawLabel(QPainter& painter, int x, int y, const QString& text) {
  painter.drawText(QRect(x, y, 300, 14), Qt::AlignLeft | Qt::AlignTop, text);
}

}  // namespace

// The widgets SetExpanded shows and hides together; BuildControls hides them all at the start, so
// the dialog opens in its collapsed look.
QList<QWidget*> MainDialog::ExpandedArea() const {
  return {percent_, file_, progress_, browse_, cache_, backgroundUploads_};
}

// Controls get absolute geometry, with no layout, so their places must match the painted labels
// and skin by hand; each is created with this as parent.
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
  backgroundUploads_ = new QCheckBox(this);
  place(backgroundUploads_, 124, 226, 13, 13);
  // The status label keeps kStatusWidth; OnConnect resizes it back to that width when it drops a
  // held auto start text.
  status_ = new QLabel(QStringLiteral("서버에 연결되지 않음"), this);
  place(status_, 124, 188, kStatusWidth, 20);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Shares the status row at x 290, right-aligned and rich text, so a link in it can be clicked;
  // any link runs OpenDriveFolder, which does nothing unless connected with a known drive letter.
  folder_ = new QLabel(this);
  place(folder_, 290, 188, 127, 20);
  folder_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  folder_->setTextFormat(Qt::RichText);
  folder_->hide();
  connect(folder_, &QLabel::linkActivated, this, [this] { OpenDriveFolder(); });
  connect_ = new QPushButton(QStringLiteral("서버연결"), this);
  place(connect_, 232, 248, 91, 23);
  disconnect_ = new QPushButton(QStringLiteral("연결종료"), this);
  place(disconnect_, 328, 248, 91, 23);
  // Disabled until the controller enables it through ApplyControl with kDisconnect.
  disconnect_->setEnabled(false);
  file_ = new QLineEdit(this);
  file_->setReadOnly(true);
  file_->setFrame(false);
  // The file and progress rows overlap the collapsed buttons at y 248; they stay hidden until
  // SetExpanded moves those buttons down to y 339.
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

  // Auto default is turned off, and these buttons take focus by Tab only, not by a click.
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
  // The percent label at x 52 sits on the progress label's row, to the right of the painted text
  // at x 11.
  for (QWidget* widget : QList<QWidget*>{status_, folder_, percent_, file_}) {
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
  // These boxes use clicked, which toggle() does not emit, so mousePressEvent calls their handlers
  // itself after toggling from a painted label.
  connect(saveInfo_, &QCheckBox::clicked, this, &MainDialog::OnSaveInfoToggled);
  connect(autoStart_, &QCheckBox::clicked, this,
          &MainDialog::OnAutoStartToggled);
  connect(backgroundUploads_, &QCheckBox::clicked, this,
          &MainDialog::OnBackgroundUploadsToggled);
  connect(browse_, &QPushButton::clicked, this, &MainDialog::Browse);
}

void MainDialog::ApplyShowPassword() {
  password_->setEchoMode(showPassword_->isChecked() ? QLineEdit::Normal
                                                    : QLineEdit::Password);
}

// A call with the current state returns early. Otherwise the buttons move, the expanded area shows
// or hides, and the parent, if any, gets a fixed height to match. update() is needed because the
// painted labels depend on expanded_.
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

// Painting runs in order: ground, 30-pixel title strip, then the frame around the height expanded_
// selects, which matches the size SetExpanded gives the parent.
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
  // The width covers both copies, one pixel apart; with an advance of 50, the subtitle starts at
  // 11 + 51 + 3 = 65.
  const int productWidth = painter.fontMetrics().horizontalAdvance(product) + 1;
  painter.setPen(kText);
  DrawLabel(painter, 11 + productWidth + 3, 36, QStringLiteral("연결정보"));
  painter.setPen(QPen(kLine, 1));
  painter.drawLine(11, 54, 417, 54);

  painter.setPen(kText);
  for (const PaintedLabel& label : kLabels) {
    DrawLabel(painter, label.x, label.y, QString::fromUtf8(label.text));
  }
  // The domain suffix from the config sits just right of the host field, which ends at 124 + 167 =
  // 291.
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
  // Only when collapsed: a full-width rule at y 277, below the buttons, which end at 248 + 23 =
  // 271.
  if (!expanded_) {
    painter.setPen(QPen(kLine, 1));
    painter.drawLine(0, 277, 427, 277);
  }
}

// The first rectangle that holds the point wins; a point outside all four gives kNone.
MainDialog::Spot MainDialog::SpotAt(QPoint at) const {
  if (HelpButtonRect().contains(at)) return kHelp;
  if (MinimiseButtonRect().contains(at)) return kMinimise;
  if (HideButtonRect().contains(at)) return kHide;
  if (ExpanderRect().contains(at)) return kExpander;
  return kNone;
}

// Other mouse buttons go to QWidget. A left press on a spot only marks it pressed; its action runs
// in mouseReleaseEvent.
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
  // On the title strip, the platform's own window move is tried first; if it is missing or
  // refuses, a manual drag starts, with mouseMoveEvent keeping the cursor's offset from the
  // window's corner.
  if (QRect(QPoint(1, 2), QPoint(426, 30)).contains(at)) {
    QWidget* top = window();
    if (top->windowHandle() && top->windowHandle()->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - top->pos();
  }
}

// Any release ends a drag. A spot's action runs only when the release lands on the same spot that
// was pressed; any other release clears every press.
void MainDialog::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  const Spot spot = SpotAt(event->position().toPoint());
  if (spot == kNone || !pressed_[spot]) {
    for (bool& pressed : pressed_) pressed = false;
    QWidget::mouseReleaseEvent(event);
    return;
  }
  for (bool& pressed : pressed_) pressed = false;
  // Hover is cleared so the button repaints plain before its action runs.
  hovered_[spot] = false;
  update();
  RunSpot(spot);
}

void MainDialog::RunSpot(Spot spot) {
  switch (spot) {
    case kHelp:
      Q_EMIT helpRequested();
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

// While dragging, the window follows the cursor and hover is left alone. Otherwise each spot's
// hover flag is updated, and leaving a spot cancels its press, so a press dragged off and back
// does not fire.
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
  // Only the expander shows the hand cursor.
  setCursor(spot == kExpander ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (changed) update();
}

// Leaving the widget clears every hover and press, so a press followed by leaving never runs its
// action.
void MainDialog::leaveEvent(QEvent*) {
  for (int i = 0; i < kSpotCount; ++i) hovered_[i] = pressed_[i] = false;
  update();
}

}  // namespace tessory::desktop
