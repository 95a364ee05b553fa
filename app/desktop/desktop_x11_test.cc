// The installed program's window under a real X server with a real window
// manager (Xvfb and openbox, no tray): minimised by the user, it comes
// back to the front when the program is started again.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <memory>

#include "app/desktop/desktop_test_support.h"
#include "testing/temp_dir.h"

namespace tessory::desktop {
namespace {

// Starts an Xvfb server on a free display with openbox managing it. The program under test and
// every xdotool run get Environment(), so they share that display and folders of the test's own.
class X11DesktopTest : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running when any of the three tools is missing
  // from PATH.
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
      GTEST_SKIP() << "Xvfb, openbox or xdotool missing (scripts/setup.sh)";
    }
    // A display number no other X server uses.
    for (int number = 120 + getpid() % 200; number < 400; ++number) {
      // The search starts at 120 plus the pid modulo 200 and stops before 400; pid 4321 gives 4321
      // % 200 = 121, so it starts at 241. A number is free when neither its socket nor its lock
      // file exists.
      if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) &&
          !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
        display_ = QStringLiteral(":%1").arg(number);
        socket_ = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        break;
      }
    }
    // Empty means every number from the start up to 399 was taken.
    ASSERT_FALSE(display_.isEmpty());
    // One 1024x700 screen at 24 bits, with no TCP listener.
    Start(xvfb_, QStringLiteral("Xvfb"),
          {display_, QStringLiteral("-screen"), QStringLiteral("0"),
           QStringLiteral("1024x700x24"), QStringLiteral("-nolisten"),
           QStringLiteral("tcp")});
    // Xvfb's socket appears once it takes clients; openbox needs it before it starts.
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(socket_); }, 10000));
    Start(openbox_, QStringLiteral("openbox"), {});
    // Half a second for openbox to take over the display; nothing checks that it did.
    QTest::qWait(500);
    // The runtime folder handed to every child must exist before the first one needs it.
    QDir().mkpath(QString::fromStdString(dir_.Sub("runtime")));
  }

  void TearDown() override {
    // Ends the program first, then openbox, then Xvfb, so the display outlives its clients. Each
    // gets SIGTERM and up to 20 s before kill; processes never started are null.
    for (auto* process : {program_.get(), openbox_.get(), xvfb_.get()}) {
      if (process == nullptr) continue;
      process->terminate();
      if (!process->waitForFinished(20000)) process->kill();
    }
  }

  QProcessEnvironment Environment() const {
    // Built from empty rather than from this process's environment, so only these variables reach
    // the children.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), QDir::homePath());
    environment.insert(QStringLiteral("DISPLAY"), display_);
    // xcb puts Qt on X11 instead of the offscreen platform that main sets for this process.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       QString::fromStdString(dir_.Sub("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       QString::fromStdString(dir_.Sub("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       QString::fromStdString(dir_.Sub("runtime")));
    // No session bus: no tray host, no secret store.
    environment.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QString::fromStdString("unix:path=" + dir_.Sub("no-bus")));
    return environment;
  }

  void Start(std::unique_ptr<QProcess>& process, const QString& program,
             const QStringList& arguments) {
    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(Environment());
    // A child also gets SIGTERM when the test process dies without reaching TearDown.
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(program, arguments);
    ASSERT_TRUE(process->waitForStarted(10000)) << program.toStdString();
  }

  // xdotool's answer, trimmed; empty when it found nothing.
  QString Xdotool(const QStringList& arguments) {
    // After up to 10 s, the output is whatever the tool wrote by then.
    QProcess tool;
    tool.setProcessEnvironment(Environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  }
  // The first line of the search: the id of the first visible window whose name is exactly the
  // program's title. It is empty while that window is minimised or not yet mapped.
  QString VisibleProgramWindow() {
    return Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"),
                    QStringLiteral("^Quelta Tessory$")})
        .section(QLatin1Char('\n'), 0, 0);
  }

  testing::TempDir dir_{"x11"};
  QString display_;
  QString socket_;
  // program_ stays null in tests that never start the program, which TearDown skips.
  std::unique_ptr<QProcess> xvfb_, openbox_, program_;
};

TEST_F(X11DesktopTest, ASecondStartBringsTheMinimisedWindowToTheFront) {
  // The built program, with its mount root inside the test's folder.
  Start(program_, QStringLiteral(TESSORY_DESKTOP_PATH),
        {QStringLiteral("--mount-root"),
         QString::fromStdString(dir_.Sub("mnt"))});
  QString window;
  ASSERT_TRUE(WaitUntil(
      [&] { return !(window = VisibleProgramWindow()).isEmpty(); }, 20000));
  QTest::qWait(2500);  // past the splash
  // --sync returns only once the window is minimised, and the next wait checks that it is no
  // longer visible.
  Xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window});
  ASSERT_TRUE(
      WaitUntil([&] { return VisibleProgramWindow().isEmpty(); }, 10000));

  QProcess second;
  second.setProcessEnvironment(Environment());
  // The second start gets no arguments and must exit with 0.
  second.start(QStringLiteral(TESSORY_DESKTOP_PATH), {});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 0);

  // The same id as before means the first program's own window came back rather than a new one.
  EXPECT_TRUE(
      WaitUntil([&] { return VisibleProgramWindow() == window; }, 10000));
  // On failure, the message prints whatever window is active at that moment.
  EXPECT_TRUE(WaitUntil(
      [&] { return Xdotool({QStringLiteral("getactivewindow")}) == window; },
      10000))
      << Xdotool({QStringLiteral("getactivewindow")}).toStdString();
}

}  // namespace
}  // namespace tessory::desktop
