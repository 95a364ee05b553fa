// The FTP password in the desktop's secret store (the Secret Service of the
// session bus), never in the settings file. Every call answers later, on
// the calling (GUI) thread, through its callback; a store that does not
// answer within kSecretStoreTimeoutMs counts as absent.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace tessory::desktop {

inline constexpr int kSecretStoreTimeoutMs = 10000;
// The service name the password is filed under; the key is the FTP user.
inline constexpr char kSecretService[] = "Quelta_Tessory";

struct SecretAnswer {
  // The store answered (a read of a password never saved answers too,
  // with found false).
  bool answered = false;
  bool found = false;
  QString password;
  QString error;  // why the store did not answer, for the user
};

class SecretStore final : public QObject {
  Q_OBJECT
 public:
  using Callback = std::function<void(const SecretAnswer&)>;

  explicit SecretStore(QObject* parent = nullptr);

  void Read(const QString& user, Callback done);
  void Write(const QString& user, const QString& password, Callback done);
  void Remove(const QString& user, Callback done);
};

}  // namespace tessory::desktop
