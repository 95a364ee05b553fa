/*
 * Takes the notifications service name on a bus connection of its own, named "notify-watcher", and
 * records each Notify call it receives, answering each with an id that counts up from 1.
 */
#include "app/desktop/notification_watcher.h"

#include "app/desktop/desktop_notifier.h"

namespace tessory::desktop {

NotificationWatcher::NotificationWatcher(const QByteArray& address)
    : bus_(QDBusConnection::connectToBus(QString::fromUtf8(address),
                                         QStringLiteral("notify-watcher"))) {
  // The && chain stops at the first failure, so the object is exported and the name requested only
  // on a live connection; ready_ is true only when all three succeed.
  ready_ = bus_.isConnected() &&
           bus_.registerObject(QString::fromLatin1(kNotificationsPath), this,
                               QDBusConnection::ExportAllSlots) &&
           bus_.registerService(QString::fromLatin1(kNotificationsService));
}

NotificationWatcher::~NotificationWatcher() {
  bus_.unregisterService(QString::fromLatin1(kNotificationsService));
  bus_.unregisterObject(QString::fromLatin1(kNotificationsPath));
  QDBusConnection::disconnectFromBus(QStringLiteral("notify-watcher"));
}

uint NotificationWatcher::Notify(const QString& appName, uint, const QString&,
                                 const QString& summary, const QString& body,
                                 const QStringList&, const QVariantMap&, int) {
  calls_.push_back({appName, summary, body});
  // The id is the count after the push: the first call gets 1, the second 2; replacesId is
  // ignored, so every call adds a new entry.
  return static_cast<uint>(calls_.size());
}

QStringList NotificationWatcher::GetCapabilities() {
  return {QStringLiteral("body")};
}

}  // namespace tessory::desktop
