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
    QLocalServer::removeServer(SocketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(SocketPath());
    return true;
  }
  lock_.reset();
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  if (socket.waitForConnected(kAskTimeoutMs)) {
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kAskTimeoutMs);
    socket.disconnectFromServer();
  }
  return false;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->readAll().contains('\n')) Q_EMIT showRequested();
      socket->disconnectFromServer();
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  }
}

}  // namespace tessory::desktop
