// One running program per user: a lock file and a local socket, both named
// after the program's instance name. The first process holds the lock and
// listens; a later one finds the lock taken, tells the first through the
// socket to show its window (with its activation token, so that Wayland
// lets the first take the focus), and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace tessory::desktop {

inline constexpr char kInstanceName[] =
    "Quelta_NAS_Connector_{CC4F16C8-A408-490f-A3D9-06ADF6446D2B}";

// The folder of the lock and the socket: $XDG_RUNTIME_DIR, else a folder of
// the user's own under the temporary folder.
QString InstanceFolder();

class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is the first: it holds the lock and listens.
  // False when another holds it; that one has then been asked to show its
  // window (when it answers within a second).
  bool Claim();

 Q_SIGNALS:
  // Another start asked this one to show its window; `activationToken` is
  // its XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID (may be empty).
  void showRequested(const QString& activationToken);

 private:
  void Accept();

  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

}  // namespace tessory::desktop
