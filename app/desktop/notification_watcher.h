// A stand-in for the desktop's notification service, for the tests: it
// takes the name org.freedesktop.Notifications on a bus and keeps every
// Notify call it receives.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace tessory::desktop {

struct NotifyCall {
  QString appName;
  QString summary;
  QString body;
};

class NotificationWatcher final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // Connects to the bus at `address` on a connection of its own and takes
  // the service name; ready() tells whether it could.
  explicit NotificationWatcher(const QByteArray& address);
  ~NotificationWatcher() override;
  bool ready() const { return ready_; }
  const std::vector<NotifyCall>& calls() const { return calls_; }

 public Q_SLOTS:
  uint Notify(const QString& appName, uint replacesId, const QString& icon,
              const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints,
              int timeout);
  QStringList GetCapabilities();

 private:
  QDBusConnection bus_;
  bool ready_ = false;
  std::vector<NotifyCall> calls_;
};

}  // namespace tessory::desktop
