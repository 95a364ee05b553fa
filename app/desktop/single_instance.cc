/*
 * Makes sure only one copy of the program runs per user, using a lock file and a local socket in
 * InstanceFolder. Claim takes the lock without waiting. If it gets the lock, it clears any
 * leftover socket and listens. If another process holds the lock, Claim connects to that socket,
 * sends one "show" line carrying any activation token, and returns false. Accept reads one line
 * from each incoming connection and turns a show request into showRequested. The lock is kept in
 * lock_ until the destructor closes the server and unlocks it.
 */
#include "app/desktop/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>

namespace tessory::desktop {
namespace {

constexpr int kAskTimeoutMs = 1000;
constexpr char kShowRequest[] = "show\n";

QString LockPath() {
  return InstanceFolder() + "/" + QString::fromLatin1(kInstanceName) + ".lock";
}

QString SocketPath() {
  return InstanceFolder() + "/" + QString::fromLatin1(kInstanceName);
}

}  // namespace

QString InstanceFolder() {
  // The fallback is a per-uid folder under the temporary folder, limited to owner read, write and
  // search.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
  const QString own =
      QDir::tempPath() + QStringLiteral("/tessory-%1").arg(getuid());
  QDir().mkpath(own);
  QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner);
  return own;
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
  connect(&server_, &QLocalServer::newConnection, this,
          &SingleInstance::Accept);
}

SingleInstance::~SingleInstance() {
  server_.close();
  if (lock_) lock_->unlock();
}

bool SingleInstance::Claim() {
  lock_ = std::make_unique<QLockFile>(LockPath());
  // A lock left by a process that died is taken over at once.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) {
    // Holding the lock means no live instance owns the socket name, so a socket file left behind
    // can be removed before listening.
    QLocalServer::removeServer(SocketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(SocketPath());
    return true;
  }
  // lock_ is null from here on, so the destructor has no lock to release.
  lock_.reset();
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  if (socket.waitForConnected(kAskTimeoutMs)) {
    // "show TOKEN\n": the token the launcher gave this start, if any.
    QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty()) token = qgetenv("DESKTOP_STARTUP_ID");
    // The request must stay a single line, because the listener reads exactly one.
    token.replace('\n', ' ');
    QByteArray request = kShowRequest;
    if (!token.isEmpty()) request = "show " + token + "\n";
    socket.write(request);
    // The write is awaited, for at most a second, because the caller ends right after Claim
    // returns false.
    socket.waitForBytesWritten(kAskTimeoutMs);
    socket.disconnectFromServer();
  }
  return false;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // Part of a line waits for a later readyRead.
      if (!socket->canReadLine()) return;
      const QByteArray line = socket->readLine().trimmed();
      if (line == "show" || line.startsWith("show ")) {
        // mid(5) gives "" for a bare "show" and "abc" for "show abc".
        Q_EMIT showRequested(QString::fromUtf8(line.mid(5)));
      }
      // Any line, show or not, ends the connection, and the disconnect below deletes the socket.
      socket->disconnectFromServer();
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  }
}

}  // namespace tessory::desktop
