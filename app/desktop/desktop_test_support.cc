#include "app/desktop/desktop_test_support.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>

#include "app/desktop/program.h"
#include "app/desktop/secret_store.h"
#include "testing/temp_dir.h"

namespace tessory::desktop {

bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  return QTest::qWaitFor(done, milliseconds);
}

void UseNoSessionBus(const std::string& folder) {
  setenv("DBUS_SESSION_BUS_ADDRESS",
         ("unix:path=" + folder + "/no-session-bus").c_str(), 1);
}

namespace {

// This process has a mount namespace of its own: the one in which
// testing/isolate_resolver.cc has covered the resolver's configuration.
bool PrivateMountNamespace() {
  QFile mounts(QStringLiteral("/proc/self/mountinfo"));
  return mounts.open(QIODevice::ReadOnly) &&
         mounts.readAll().contains(" /etc/nsswitch.conf ");
}

}  // namespace

namespace {
bool keyringStarted = false;  // in this process; main thread only
}  // namespace

bool PrivateKeyringStarted() { return keyringStarted; }

::testing::AssertionResult StartPrivateBus(QByteArray* address) {
  static QByteArray started;  // main thread only
  if (started.isEmpty()) {
    auto* bus = new QProcess;  // never deleted: it ends with the process
    bus->setProcessChannelMode(QProcess::SeparateChannels);
    bus->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    bus->start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--print-address=1"),
         QStringLiteral("--nofork")});
    if (!bus->waitForStarted(10000) ||
        !WaitUntil([&] { return bus->canReadLine(); }, 10000)) {
      return ::testing::AssertionFailure() << "dbus-daemon did not start";
    }
    started = bus->readLine().trimmed();
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", started.constData(), 1);
  *address = started;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartPrivateKeyring() {
  // One per process: the bus library keeps its first session bus.
  if (keyringStarted) return ::testing::AssertionSuccess();
  // The keyring's files outlive the test that starts it; the folder goes
  // when the process ends.
  static testing::TempDir keyringFolder("keyring");
  const std::string& folder = keyringFolder.path();
  if (!PrivateMountNamespace()) {
    return ::testing::AssertionFailure()
           << "no private mount namespace: the keyring would write into the "
              "real home";
  }
  const passwd* user = getpwuid(getuid());
  const std::string home = folder + "/home";
  const std::string runtime = folder + "/runtime";
  QDir().mkpath(QString::fromStdString(home));
  QDir().mkpath(QString::fromStdString(runtime));
  chmod(runtime.c_str(), 0700);
  if (user == nullptr ||
      mount(home.c_str(), user->pw_dir, nullptr, MS_BIND, nullptr) != 0) {
    return ::testing::AssertionFailure() << "cannot cover the home folder";
  }
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  // Both daemons live as long as the test process: the bus library raises
  // SIGTERM in a process whose session bus goes away. They are never
  // deleted here (a QProcess kills its child when deleted); the kernel ends
  // them when this process ends.
  auto dieWithTheTest = [] { prctl(PR_SET_PDEATHSIG, SIGTERM); };
  QByteArray address;
  if (::testing::AssertionResult bus = StartPrivateBus(&address); !bus) {
    return bus;
  }

  auto* keyring = new QProcess;
  keyring->setChildProcessModifier(dieWithTheTest);
  keyring->start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                  QStringLiteral("--components=secrets")});
  if (!keyring->waitForStarted(10000)) {
    return ::testing::AssertionFailure()
           << "gnome-keyring-daemon did not start";
  }
  keyring->write("test-keyring-password");
  keyring->closeWriteChannel();
  // Ready once the store keeps an entry (its login keyring is made after
  // the daemon answers the bus).
  SecretStore store;
  bool answered = false;
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    bool done = false;
    store.Write(QStringLiteral("readiness"), QStringLiteral("probe"),
                [&](const SecretAnswer& answer) {
                  answered = answer.answered;
                  done = true;
                });
    WaitUntil([&] { return done; }, 15000);
    if (!answered) QTest::qWait(250);
  }
  if (answered) {
    keyringStarted = true;
    bool removed = false;
    store.Remove(QStringLiteral("readiness"),
                 [&](const SecretAnswer&) { removed = true; });
    WaitUntil([&] { return removed; }, 15000);
  } else {
    return ::testing::AssertionFailure()
           << "the secret store does not answer: "
           << keyring->readAllStandardError().toStdString();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tessory::desktop

int main(int argc, char** argv) {
  // No display in the tests, whatever the caller's environment has.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  tessory::desktop::ApplyLook();
  tessory::desktop::LoadQtTranslations();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
