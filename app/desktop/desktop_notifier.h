// Desktop notifications (org.freedesktop.Notifications on the session bus)
// for what the user must know while the window is hidden: an upload kept
// after a failure, the NAS lost while mounted, the connection back.
//
// One notification per event, never a flood: the events of one kind that
// come within kBurstMs of the first are gathered into one notification
// that counts them. Sent without waiting for an answer; where no
// notification service runs, nothing is shown and nothing waits.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>

namespace tessory::desktop {

inline constexpr int kBurstMs = 1500;
inline constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";

enum class NotifiedEvent { kUploadKept, kNasLost, kNasBack, kCannotLogIn };

class DesktopNotifier final : public QObject {
  Q_OBJECT
 public:
  // `bus`: the session bus by default.
  explicit DesktopNotifier(QObject* parent = nullptr, int burstMs = kBurstMs);
  DesktopNotifier(QDBusConnection bus, QObject* parent, int burstMs);

  // An event and its text (the body of a lone notification).
  void Tell(NotifiedEvent event, const QString& text);
  // Sends what is gathered now (the program's exit).
  void Flush();
  // Notifications sent so far (for the tests and the log).
  int sent() const { return sent_; }

 private:
  struct Gathered {
    QStringList texts;
    QTimer timer;
  };
  static constexpr int kKinds = 4;

  void Send(NotifiedEvent event);

  QDBusConnection bus_;
  std::array<Gathered, kKinds> gathered_;
  int sent_ = 0;
};

// The summary line of a notification of `count` events of a kind.
QString NotificationSummary(NotifiedEvent event, int count);

}  // namespace tessory::desktop
