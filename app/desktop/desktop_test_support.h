// Test support of the desktop program: the test binary's main (a
// QApplication on the offscreen platform before any test runs) and waits
// that keep the event loop turning.
#pragma once

#include <functional>

namespace tessory::desktop {

// Turns the event loop until `done` or `milliseconds` have passed.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 20000);

}  // namespace tessory::desktop

#include <gtest/gtest.h>

#include <QProcess>
#include <memory>
#include <string>

namespace tessory::desktop {

// Points the process's session bus at a socket where nothing listens, so a
// test never reaches the developer's own desktop: the secret store then
// does not answer.
void UseNoSessionBus(const std::string& folder);

// A secret store of the test's own: a private session bus with
// gnome-keyring-daemon on it, its login keyring unlocked with a test
// password. The daemon keeps its files under the user's home as the system
// knows it, so that home is covered, inside the test's private mount
// namespace, by a folder of the test's own; without such a namespace the
// keyring is not started. Both daemons end with the object.
class PrivateKeyring final {
 public:
  PrivateKeyring() = default;
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Sets DBUS_SESSION_BUS_ADDRESS for this process. Answers failure, with
  // why, when a daemon does not start or the store does not answer.
  ::testing::AssertionResult Start(const std::string& folder);

 private:
  std::unique_ptr<QProcess> bus_;
  std::unique_ptr<QProcess> keyring_;
};

}  // namespace tessory::desktop
