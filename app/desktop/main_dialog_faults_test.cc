// What the desktop program tells the user when something is wrong, with the
// window hidden or not: a start that cannot go on, an auto start without a
// password, a mount that fails on this machine, a DDNS service never set,
// a NAS lost while mounted, uploads kept after a failure.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <fstream>

#include "app/desktop/desktop_fixture.h"
#include "app/desktop/notification_watcher.h"
#include "app/desktop/settings_file.h"
#include "connect/connect_error.h"

namespace tessory::desktop {
namespace {

QMessageBox* OnlyMessage(MainDialog* dialog) {
  const QList<QWidget*> open = dialog->openMessages();
  return open.size() == 1 ? static_cast<QMessageBox*>(open.front()) : nullptr;
}

TEST_F(DesktopTest, StartUpMessageStaysUntilTheUserClosesIt) {
  // The default cache folder cannot be made: its parent is a file.
  testing::WriteFileBytes(dir_.Sub("not-a-folder"), "x");
  setenv("XDG_DATA_HOME", dir_.Sub("not-a-folder").c_str(), 1);
  MainDialog* dialog = Open();
  QMessageBox* box = OnlyMessage(dialog);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().startsWith(
      QStringLiteral("Quelta Tessory 캐쉬 폴더 생성에 실패하였습니다.")))
      << box->text().toStdString();
  // Qt's own Korean texts, and a box wide enough for its whole title.
  EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral("확인"));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Quelta Tessory"));
  EXPECT_GE(box->sizeHint().width(), 320);
  QTest::qWait(1000);
  EXPECT_FALSE(quit_);
  EXPECT_TRUE(box->isVisible());
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(WaitUntil([&] { return quit_; }, 5000));
}

TEST_F(DesktopTest, AutoStartWithoutAPasswordNeverLogsInAndSaysWhy) {
  // Saved settings, but no secret store answers (no session bus here).
  SettingsFile settings(SettingsPath());
  ASSERT_TRUE(settings.WriteSwitch(kSaveInfoKey, true));
  ASSERT_TRUE(settings.WriteSwitch(kAutoStartKey, true));
  ASSERT_TRUE(settings.Write(kServerSection, {{kUrlKey, "nas1"},
                                              {kIdKey, testing::kFtpTestUser},
                                              {kDrivePathKey, "X:\\"}}));
  MainDialog* dialog = Open(/*autoStart=*/true);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return dialog->statusLabel()->text().contains(
            QStringLiteral("자동 연결"));
      },
      kAttemptMs))
      << dialog->statusLabel()->text().toStdString();
  // The window comes up with what was saved, the password field empty.
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_EQ(dialog->hostEdit()->text(), QStringLiteral("nas1"));
  EXPECT_EQ(dialog->userEdit()->text(),
            QString::fromUtf8(testing::kFtpTestUser));
  EXPECT_TRUE(dialog->passwordEdit()->text().isEmpty());
  EXPECT_TRUE(dialog->connectButton()->isEnabled());
  EXPECT_TRUE(window_->tray()->icon()->toolTip().contains(
      dialog->statusLabel()->text()));
  // And the NAS never saw a login, good or bad.
  QTest::qWait(1000);
  EXPECT_EQ(server_.CountEvents(testing::FtpEvent::kLogin), 0);
  EXPECT_EQ(server_.CountEvents(testing::FtpEvent::kFailedLogin), 0);
  EXPECT_FALSE(DokanIsDriveInUse(u'X'));

  // A password typed by the user then connects as usual.
  TypeInputs(dialog);
  ASSERT_TRUE(ConnectThroughTheDialog(dialog));
}

TEST_F(DesktopTest, AutoStartConnectsOnceTheKeyringGivesThePassword) {
  SettingsFile settings(SettingsPath());
  ASSERT_TRUE(settings.WriteSwitch(kSaveInfoKey, true));
  ASSERT_TRUE(settings.Write(kServerSection, {{kUrlKey, "nas1"},
                                              {kIdKey, testing::kFtpTestUser},
                                              {kDrivePathKey, "X:\\"}}));
  // A keyring locked at log-in and unlocked by the user at the third ask.
  int asked = 0;
  MainDialog* dialog = Open(true, [&](MainDialog::Setup& setup) {
    setup.passwordRetryMs = 200;
    setup.readPassword = [&](const QString&, SecretStore::Callback done) {
      SecretAnswer answer;
      if (++asked < 3) {
        answer.error = QStringLiteral("the collection is locked");
      } else {
        answer.answered = answer.found = true;
        answer.password = QString::fromUtf8(testing::kFtpTestPassword);
      }
      done(answer);
    };
  });
  EXPECT_TRUE(dialog->StateText().contains(QStringLiteral("보안 저장소")))
      << dialog->StateText().toStdString();
  ASSERT_TRUE(WaitUntil(
      [&] { return dialog->statusLabel()->text() == kConnected; }, kAttemptMs))
      << dialog->statusLabel()->text().toStdString();
  EXPECT_EQ(asked, 3);
  // Connected as auto start connects: one login, no message, no folder
  // window.
  EXPECT_EQ(server_.CountEvents(testing::FtpEvent::kLogin), 1);
  EXPECT_EQ(server_.CountEvents(testing::FtpEvent::kFailedLogin), 0);
  QTest::qWait(500);
  EXPECT_TRUE(dialog->openMessages().isEmpty()) << MessageTexts(dialog);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(DesktopTest, AMountThatFailsHereShowsItsReason) {
  // The mount root lies under a file: the drive's folder cannot be made.
  testing::WriteFileBytes(dir_.Sub("file"), "x");
  DokanSetMountRoot(Utf8ToUtf16(dir_.Sub("file/mnt")).c_str());
  MainDialog* dialog = Open();
  const QString text = ConnectForItsMessage(dialog);
  // In Korean first, then the drive host's own words.
  EXPECT_TRUE(text.startsWith(QStringLiteral("NAS에는 접속하였으나")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("the folder cannot be made")))
      << text.toStdString();
  EXPECT_TRUE(WaitUntil([&] { return dialog->Idle(); }, kAttemptMs));
  EXPECT_TRUE(dialog->connectButton()->isEnabled());
  EXPECT_EQ(dialog->statusLabel()->text(), kNotConnected);
}

TEST_F(DesktopTest, AServiceNeverSetIsToldAsSuch) {
  // A settings file without [ddns]: the shipped placeholders.
  testing::WriteFileBytes(SettingsPath(), "; nothing set\n");
  MainDialog* dialog = Open();
  const QString text = ConnectForItsMessage(dialog);
  EXPECT_EQ(text, QString::fromStdU16String(
                      ConnectErrorMessage(kServiceNotConfigured)));
  EXPECT_TRUE(text.contains(QStringLiteral("[ddns]")));
}

// With a notification service on a bus of the test's own.
class NotifiedDesktopTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    QByteArray address;
    ASSERT_TRUE(StartPrivateBus(&address));
    watcher_ = std::make_unique<NotificationWatcher>(address);
    ASSERT_TRUE(watcher_->ready());
  }
  void TearDown() override {
    DesktopTest::TearDown();
    watcher_.reset();
  }

  std::string Calls() const {
    std::string text;
    for (const NotifyCall& call : watcher_->calls()) {
      text +=
          call.summary.toStdString() + ": " + call.body.toStdString() + " | ";
    }
    return text;
  }

  std::unique_ptr<NotificationWatcher> watcher_;
};

TEST_F(NotifiedDesktopTest,
       ANasLostWhileMountedIsShownAndToldAndSoIsItsReturn) {
  MainDialog* dialog = Open(false, [](MainDialog::Setup& setup) {
    setup.nasProbeMs = 200;
    setup.notifyBurstMs = 100;
  });
  TypeInputs(dialog);
  ASSERT_TRUE(ConnectThroughTheDialog(dialog));
  // The drive's folder beside the status and in the tray's tooltip.
  const QString folder = QString::fromStdString(MountFolder());
  EXPECT_TRUE(dialog->folderLabel()->isVisible());
  EXPECT_EQ(dialog->folderLabel()->toolTip(), folder);
  QSystemTrayIcon* icon = window_->tray()->icon();
  EXPECT_TRUE(icon->toolTip().contains(kConnected));
  EXPECT_TRUE(icon->toolTip().contains(folder))
      << icon->toolTip().toStdString();

  server_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return dialog->nasUnreachable(); }, kAttemptMs));
  const QString lost = QStringLiteral("NAS에 연결할 수 없음");
  EXPECT_EQ(dialog->statusLabel()->text(), lost);
  EXPECT_TRUE(icon->toolTip().contains(lost));
  ASSERT_TRUE(WaitUntil([&] { return watcher_->calls().size() == 1; }, 10000));
  EXPECT_EQ(watcher_->calls()[0].summary,
            NotificationSummary(NotifiedEvent::kNasLost, 1));
  EXPECT_TRUE(watcher_->calls()[0].body.contains(folder));

  ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(WaitUntil([&] { return !dialog->nasUnreachable(); }, kAttemptMs));
  EXPECT_EQ(dialog->statusLabel()->text(), kConnected);
  ASSERT_TRUE(WaitUntil([&] { return watcher_->calls().size() == 2; }, 10000));
  EXPECT_EQ(watcher_->calls()[1].summary,
            NotificationSummary(NotifiedEvent::kNasBack, 1));
  QTest::qWait(1000);
  EXPECT_EQ(watcher_->calls().size(), 2u) << Calls();
}

TEST_F(NotifiedDesktopTest, UploadsKeptInABurstMakeOneNotification) {
  // Files the NAS will not let anyone change.
  server_.PutFolder("locked");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    server_.PutFile(std::string("locked/") + name, "old");
    server_.MakeReadOnly(std::string("locked/") + name);
  }
  server_.MakeReadOnly("locked");
  MainDialog* dialog =
      Open(false, [](MainDialog::Setup& setup) { setup.notifyBurstMs = 3000; });
  TypeInputs(dialog);
  ASSERT_TRUE(ConnectThroughTheDialog(dialog));
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    std::ofstream file(MountFolder() + "/locked/" + name);
    file << "content of " << name;
  }
  ASSERT_TRUE(WaitUntil([&] { return !watcher_->calls().empty(); }, 20000))
      << "messages: " << MessageTexts(dialog);
  QTest::qWait(3500);
  ASSERT_EQ(watcher_->calls().size(), 1u) << Calls();
  const NotifyCall& call = watcher_->calls()[0];
  EXPECT_EQ(call.appName, QStringLiteral("Quelta Tessory"));
  EXPECT_EQ(call.summary, NotificationSummary(NotifiedEvent::kUploadKept, 3));
  for (const char* name : {"/locked/a.txt", "/locked/b.txt", "/locked/c.txt"}) {
    EXPECT_TRUE(call.body.contains(QString::fromLatin1(name)))
        << call.body.toStdString();
  }
  for (QWidget* box : dialog->openMessages()) box->close();
}

}  // namespace
}  // namespace tessory::desktop
