#include "app/desktop/desktop_test_support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "app/desktop/program.h"
#include "app/desktop/secret_store.h"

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

PrivateKeyring::~PrivateKeyring() {
  for (QProcess* process : {keyring_.get(), bus_.get()}) {
    if (process == nullptr) continue;
    process->terminate();
    if (!process->waitForFinished(5000)) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
}

::testing::AssertionResult PrivateKeyring::Start(const std::string& folder) {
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

  bus_ = std::make_unique<QProcess>();
  bus_->setProcessChannelMode(QProcess::SeparateChannels);
  bus_->start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--print-address=1"),
               QStringLiteral("--nofork")});
  if (!bus_->waitForStarted(10000) ||
      !WaitUntil([&] { return bus_->canReadLine(); }, 10000)) {
    return ::testing::AssertionFailure() << "dbus-daemon did not start";
  }
  const QByteArray address = bus_->readLine().trimmed();
  setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);

  keyring_ = std::make_unique<QProcess>();
  keyring_->start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                   QStringLiteral("--components=secrets")});
  if (!keyring_->waitForStarted(10000)) {
    return ::testing::AssertionFailure() << "gnome-keyring-daemon did not start";
  }
  keyring_->write("test-keyring-password");
  keyring_->closeWriteChannel();
  // Ready once the store answers a read.
  SecretStore store;
  bool answered = false;
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    bool done = false;
    store.Read(QStringLiteral("readiness"), [&](const SecretAnswer& answer) {
      answered = answer.answered;
      done = true;
    });
    WaitUntil([&] { return done; }, 15000);
    if (!answered) QTest::qWait(250);
  }
  if (!answered) {
    return ::testing::AssertionFailure()
           << "the secret store does not answer: "
           << keyring_->readAllStandardError().toStdString();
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
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
