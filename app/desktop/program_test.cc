// The command line's switch and options, and one running program per user:
// a second start of the real program asks the first to show itself.
#include "app/desktop/program.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSignalSpy>

#include "app/desktop/desktop_test_support.h"
#include "app/desktop/single_instance.h"
#include "testing/temp_dir.h"

namespace tessory::desktop {
namespace {

TEST(ProgramArgumentsTest, AutoStartIsACaseSensitiveSubstringOfTheArguments) {
  struct Case {
    QStringList arguments;
    bool autoStart;
  };
  const Case cases[] = {
      {{}, false},
      {{QStringLiteral("/AutoStart")}, true},
      {{QStringLiteral("xyz/AutoStartabc")}, true},
      {{QStringLiteral("--mount-root"), QStringLiteral("/m"),
        QStringLiteral("/AutoStart")},
       true},
      {{QStringLiteral("/autostart")}, false},
      {{QStringLiteral("AutoStart")}, false},
  };
  for (const Case& c : cases) {
    ProgramArguments parsed;
    QString error;
    ASSERT_TRUE(ParseProgramArguments(c.arguments, &parsed, &error))
        << error.toStdString();
    EXPECT_EQ(parsed.autoStart, c.autoStart)
        << c.arguments.join(' ').toStdString();
  }
}

TEST(ProgramArgumentsTest, OptionsTakeTheirValuesAndUnknownOnesAreRefused) {
  ProgramArguments parsed;
  QString error;
  ASSERT_TRUE(ParseProgramArguments(
      {QStringLiteral("--config"), QStringLiteral("/c/t.ini"),
       QStringLiteral("--mount-root"), QStringLiteral("/m n")},
      &parsed, &error));
  EXPECT_EQ(parsed.configPath, QStringLiteral("/c/t.ini"));
  EXPECT_EQ(parsed.mountRoot, QStringLiteral("/m n"));
  EXPECT_FALSE(
      ParseProgramArguments({QStringLiteral("--config")}, &parsed, &error));
  EXPECT_FALSE(
      ParseProgramArguments({QStringLiteral("--bogus")}, &parsed, &error));
}

TEST(SingleInstanceTest, ASecondStartShowsTheFirstAndEnds) {
  testing::TempDir dir("single-instance");
  const std::string runtime = dir.Sub("runtime");
  QDir().mkpath(QString::fromStdString(runtime));
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  SingleInstance first;
  ASSERT_TRUE(first.Claim());
  QSignalSpy shown(&first, &SingleInstance::showRequested);

  // The real program, started as a user would start it again.
  QProcess second;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                     QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                     QString::fromStdString(dir.Sub("config")));
  // The launcher's activation token travels to the first program, so that
  // Wayland lets it take the focus.
  environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"),
                     QStringLiteral("token-42"));
  second.setProcessEnvironment(environment);
  second.start(QStringLiteral(TESSORY_DESKTOP_PATH), {});
  ASSERT_TRUE(second.waitForStarted(10000));
  ASSERT_TRUE(
      WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(WaitUntil([&] { return shown.count() == 1; }, 5000));
  EXPECT_EQ(shown.at(0).at(0).toString(), QStringLiteral("token-42"));

  // Another claim in the same process finds the lock taken as well.
  SingleInstance other;
  EXPECT_FALSE(other.Claim());
}

}  // namespace
}  // namespace tessory::desktop
