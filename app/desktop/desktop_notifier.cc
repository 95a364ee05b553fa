/*
 * Gathers notification texts per event kind and sends each batch to the desktop notification
 * service over D-Bus. Tell appends a text and starts that kind's single-shot timer if it is idle.
 * When the timer fires, or Flush stops it early, Send takes the gathered texts and builds a
 * summary counting them and a body. It then posts one Notify call without reading a reply. Each
 * kind has its own list and timer in gathered_, indexed by the enum's value, so kinds never merge.
 */
#include "app/desktop/desktop_notifier.h"

#include <QDBusMessage>
#include <QVariantMap>

#include "app/desktop/skin.h"

namespace tessory::desktop {
namespace {

// The lines of a gathered notification's body; the rest are counted.
constexpr int kBodyLines = 3;

}  // namespace

QString NotificationSummary(NotifiedEvent event, int count) {
  switch (event) {
    case NotifiedEvent::kUploadKept:
      return count == 1 ? QStringLiteral("NAS에 파일을 올리지 못했습니다")
                        : QStringLiteral("NAS에 파일 %1개를 올리지 못했습니다")
                              .arg(count);
    case NotifiedEvent::kNasLost:
      return QStringLiteral("NAS에 연결할 수 없습니다");
    case NotifiedEvent::kNasBack:
      return QStringLiteral("NAS에 다시 연결되었습니다");
    case NotifiedEvent::kCannotLogIn:
      return QStringLiteral("자동 연결을 하지 못했습니다");
  }
  // Reached only for a value outside the four enumerators; each of them returns above.
  return QString();
}

DesktopNotifier::DesktopNotifier(QObject* parent, int burstMs)
    : DesktopNotifier(QDBusConnection::sessionBus(), parent, burstMs) {}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent,
                                 int burstMs)
    : QObject(parent), bus_(std::move(bus)) {
  // Enumerators 0 to 3 match kKinds, and each timer captures its own index, so it sends only its
  // own kind.
  for (int kind = 0; kind < kKinds; ++kind) {
    QTimer& timer = gathered_[kind].timer;
    timer.setSingleShot(true);
    timer.setInterval(burstMs);
    connect(&timer, &QTimer::timeout, this,
            [this, kind] { Send(static_cast<NotifiedEvent>(kind)); });
  }
}

void DesktopNotifier::Tell(NotifiedEvent event, const QString& text) {
  Gathered& gathered = gathered_[static_cast<int>(event)];
  gathered.texts.append(text);
  // The first of a burst starts its wait; later ones join it.
  if (!gathered.timer.isActive()) gathered.timer.start();
}

void DesktopNotifier::Flush() {
  for (int kind = 0; kind < kKinds; ++kind) {
    if (gathered_[kind].timer.isActive()) {
      gathered_[kind].timer.stop();
      Send(static_cast<NotifiedEvent>(kind));
    }
  }
}

void DesktopNotifier::Send(NotifiedEvent event) {
  Gathered& gathered = gathered_[static_cast<int>(event)];
  // Clearing after the move leaves the list empty whatever the moved-from state, so the next burst
  // starts from nothing.
  const QStringList texts = std::move(gathered.texts);
  gathered.texts.clear();
  // A fire with no texts sends nothing and leaves sent_ unchanged.
  if (texts.isEmpty()) return;
  QString body;
  // A lone text is the whole body, every line of it.
  if (texts.size() == 1) {
    body = texts.front();
  } else {
    // The first lines of each, then how many more.
    QStringList lines;
    // Example: five texts give the first line of each of the first three, then "외 2개". Two texts
    // give two lines and no count.
    for (const QString& text : texts) {
      if (lines.size() == kBodyLines) break;
      lines.append(text.section(QLatin1Char('\n'), 0, 0));
    }
    if (texts.size() > kBodyLines) {
      lines.append(QStringLiteral("외 %1개").arg(texts.size() - kBodyLines));
    }
    body = lines.join(QLatin1Char('\n'));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kNotificationsService),
      QString::fromLatin1(kNotificationsPath),
      QString::fromLatin1(kNotificationsService), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tessory"));
  hints.insert(
      QStringLiteral("urgency"),
      QVariant::fromValue<uchar>(event == NotifiedEvent::kNasBack ? 1 : 2));
  // Notify's arguments in the specification's order: app name, replaces-id 0 for a new
  // notification, icon, summary, body, no actions, hints, and timeout -1 for the server's default.
  call << QString::fromLatin1(kProductName) << uint(0)
       << QStringLiteral("tessory")
       << NotificationSummary(event, static_cast<int>(texts.size())) << body
       << QStringList() << hints << int(-1);
  // No answer is awaited: a missing service costs nothing.
  call.setAutoStartService(true);
  bus_.send(call);
  // Counted when posted, not when shown, since no reply is read.
  ++sent_;
}

}  // namespace tessory::desktop
