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

#include <QByteArray>
#include <string>

namespace tessory::desktop {

// Points the process's session bus at a socket where nothing listens, so a
// test never reaches the developer's own desktop: the secret store then
// does not answer (unless a keyring was started earlier in the process: the
// bus library keeps its first session bus).
void UseNoSessionBus(const std::string& folder);

// A secret store of the test's own: a private session bus with
// gnome-keyring-daemon on it, its login keyring unlocked with a test
// password, for the rest of the test process (the daemons end with it).
// Sets DBUS_SESSION_BUS_ADDRESS and the XDG folders for this process. The
// daemon keeps its files under the user's home as the system knows it, so
// that home is covered, inside the test's private mount namespace, by a
// folder of the test's own; without such a namespace nothing is started.
// Answers failure, with why, when a daemon does not start or the store
// does not answer.
// A later call in the same process keeps the first keyring.
::testing::AssertionResult StartPrivateKeyring();

// A session bus of the test's own (a dbus-daemon that ends with the test
// process), made the process's session bus; *address is its address. A
// later call in the same process keeps the first bus.
::testing::AssertionResult StartPrivateBus(QByteArray* address);
bool PrivateKeyringStarted();

}  // namespace tessory::desktop
