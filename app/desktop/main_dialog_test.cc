// The desktop program through its own controls, under Qt's offscreen
// platform: a vsftpd of the test's own found by its DDNS label through the
// DDNS stand-in and the charset page, a real mount of the drive, the
// settings file, the autostart entry, the tray menu and the help window.
#include "app/desktop/main_dialog.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/desktop/autostart_entry.h"
#include "app/desktop/background_window.h"
#include "app/desktop/desktop_fixture.h"
#include "app/desktop/desktop_test_support.h"
#include "app/desktop/help_window.h"
#include "connect/connect_error.h"
#include "connect/drive_settings.h"
#include "fs/engine.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"
#include "testing/vsftpd_server.h"
#include "tools/charset_page.h"
#include "tools/ddns_stand_in.h"

namespace tessory::desktop {
namespace {

TEST_F(DesktopTest, ControlsSitAtTheirPlacesWithTheirTexts) {
  MainDialog* dialog = Open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(window_->size(), QSize(428, 278));
  EXPECT_EQ(dialog->geometry(), QRect(0, 0, 428, 369));
  struct Place {
    QWidget* control;
    QRect rect;
  };
  const Place places[] = {
      {dialog->hostEdit(), {124, 63, 167, 20}},
      {dialog->userEdit(), {124, 88, 167, 20}},
      {dialog->passwordEdit(), {124, 113, 167, 20}},
      {dialog->showPasswordBox(), {300, 117, 13, 13}},
      {dialog->driveCombo(), {124, 138, 167, 20}},
      {dialog->saveInfoBox(), {124, 168, 13, 13}},
      {dialog->autoStartBox(), {259, 168, 13, 13}},
      {dialog->statusLabel(), {124, 188, 160, 20}},
      {dialog->connectButton(), {232, 248, 91, 23}},
      {dialog->disconnectButton(), {328, 248, 91, 23}},
      {dialog->fileEdit(), {124, 254, 268, 20}},
      {dialog->progressBar(), {124, 280, 268, 14}},
      {dialog->percentLabel(), {52, 281, 50, 15}},
      {dialog->cacheEdit(), {124, 300, 242, 21}},
      {dialog->browseButton(), {371, 300, 22, 21}},
  };
  for (const Place& place : places) {
    EXPECT_EQ(place.control->geometry(), place.rect)
        << place.control->metaObject()->className();
  }
  EXPECT_EQ(dialog->connectButton()->text(), QStringLiteral("서버연결"));
  EXPECT_EQ(dialog->disconnectButton()->text(), QStringLiteral("연결종료"));
  EXPECT_FALSE(dialog->disconnectButton()->isEnabled());
  EXPECT_EQ(dialog->statusLabel()->text(), kNotConnected);
  EXPECT_FALSE(dialog->fileEdit()->isVisible());

  // The drive list: D to Z, the last free letter chosen with nothing stored.
  EXPECT_EQ(dialog->driveCombo()->itemText(0), QStringLiteral("D:\\"));
  EXPECT_EQ(dialog->driveCombo()->currentText(), QStringLiteral("Z:\\"));
  // The default cache folder, made and shown.
  EXPECT_EQ(dialog->cacheEdit()->text().toStdString(),
            dir_.Sub("data/Tessory_Cache"));

  // A chosen folder gets the program's own folder inside it, made at the
  // next connect.
  struct Chosen {
    const char* folder;
    const char* cache;
  };
  for (const Chosen& c :
       {Chosen{"/", "/Tessory_Cache"},
        Chosen{"/data/내 폴더", "/data/내 폴더/Tessory_Cache"},
        Chosen{"/data/", "/data/Tessory_Cache"}}) {
    dialog->ChooseCacheFolder(QString::fromUtf8(c.folder));
    EXPECT_EQ(dialog->cacheEdit()->text(), QString::fromUtf8(c.cache));
  }

  // The password is masked with ● until the box (or its label) says not.
  QTest::keyClicks(dialog->passwordEdit(), QStringLiteral("pw"));
  EXPECT_EQ(dialog->passwordEdit()->displayText(), QStringLiteral("●●"));
  ClickAt(dialog, MainDialog::ShowPasswordLabelRect());
  EXPECT_TRUE(dialog->showPasswordBox()->isChecked());
  EXPECT_EQ(dialog->passwordEdit()->displayText(), QStringLiteral("pw"));

  // The expander: the window grows, the buttons move down, the area shows.
  ClickAt(dialog, MainDialog::ExpanderRect());
  EXPECT_EQ(window_->size(), QSize(428, 369));
  EXPECT_EQ(dialog->connectButton()->y(), 339);
  EXPECT_TRUE(dialog->fileEdit()->isVisible());
  ClickAt(dialog, MainDialog::ExpanderRect());
  EXPECT_EQ(window_->size(), QSize(428, 278));
  EXPECT_EQ(dialog->connectButton()->y(), 248);

  // A press on a title button and a release outside it does nothing.
  QTest::mousePress(dialog, Qt::LeftButton, {},
                    MainDialog::HelpButtonRect().center());
  QTest::mouseRelease(dialog, Qt::LeftButton, {}, QPoint(200, 200));
  EXPECT_EQ(HelpWindow::Current(), nullptr);

  // Enter and Escape do nothing; neither does closing the window.
  QTest::keyClick(dialog->hostEdit(), Qt::Key_Return);
  QTest::keyClick(dialog->hostEdit(), Qt::Key_Escape);
  EXPECT_TRUE(dialog->openMessages().isEmpty());
  EXPECT_FALSE(window_->close());
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(DesktopTest, StoredDriveLetterIsChosenWhenFree) {
  SettingsFile(SettingsPath())
      .Write(kServerSection, {{kDrivePathKey, "M:\\"}, {kUrlKey, "nas1"}});
  MainDialog* dialog = Open();
  EXPECT_EQ(dialog->driveCombo()->currentText(), QStringLiteral("M:\\"));
  EXPECT_EQ(dialog->hostEdit()->text(), QStringLiteral("nas1"));
}

TEST_F(DesktopTest, ConnectsUploadsAndDisconnectsThroughTheDialog) {
  server_.PutFile("big.bin", testing::PatternBytes(3000000));
  MainDialog* dialog = Open();
  // Save-settings checked by a click on its label, before the connect.
  ClickAt(dialog, MainDialog::SaveInfoLabelRect());
  ASSERT_TRUE(dialog->saveInfoBox()->isChecked());
  TypeInputs(dialog);
  ASSERT_TRUE(ConnectThroughTheDialog(dialog));

  EXPECT_TRUE(DokanIsDriveInUse(u'X'));
  EXPECT_FALSE(dialog->connectButton()->isEnabled());
  EXPECT_TRUE(dialog->disconnectButton()->isEnabled());
  EXPECT_FALSE(dialog->hostEdit()->isEnabled());
  EXPECT_FALSE(dialog->driveCombo()->isEnabled());

  // The tray menu offers the drive while connected.
  TrayMenu* tray = window_->tray();
  Q_EMIT tray->menu()->aboutToShow();
  EXPECT_EQ(tray->openAction()->text(), QStringLiteral("X: 열기(&O)"));
  EXPECT_TRUE(tray->openAction()->isEnabled());

  // The file manager opens on the drive's folder, 3,000 ms after it
  // appeared.
  EXPECT_TRUE(WaitUntil([&] { return !opened_.empty(); }, 10000));
  EXPECT_EQ(opened_, std::vector<std::string>{MountFolder()});

  // Settings saved, the password not among them: no secret store answers
  // here, and the user is told so once.
  SettingsFile settings(SettingsPath());
  EXPECT_EQ(settings.Read(kServerSection, kUrlKey), "nas1");
  EXPECT_EQ(settings.Read(kServerSection, kIdKey), testing::kFtpTestUser);
  EXPECT_EQ(settings.Read(kServerSection, kDrivePathKey), "X:\\");
  EXPECT_EQ(
      testing::ReadFileBytes(SettingsPath()).find(testing::kFtpTestPassword),
      std::string::npos);
  EXPECT_TRUE(
      WaitUntil([&] { return dialog->openMessages().size() == 1; }, 15000));
  EXPECT_NE(MessageTexts(dialog).find("Secret Service"), std::string::npos)
      << MessageTexts(dialog);

  // An upload (an edit of a file on the NAS, sent back whole) shows its
  // name and progress in the expanded area.
  ClickAt(dialog, MainDialog::ExpanderRect());
  {
    std::fstream edit(MountFolder() + "/big.bin",
                      std::ios::in | std::ios::out | std::ios::binary);
    edit.write("HELLO", 5);
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        return dialog->percentLabel()->text() == QStringLiteral("(100%)");
      },
      kAttemptMs));
  EXPECT_EQ(dialog->fileEdit()->text(), QStringLiteral("/big.bin"));
  EXPECT_EQ(dialog->progressBar()->value(), 100);
  EXPECT_TRUE(WaitUntil(
      [&] { return server_.ReadFile("big.bin").compare(0, 5, "HELLO") == 0; },
      kAttemptMs));

  QTest::mouseClick(dialog->disconnectButton(), Qt::LeftButton);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return dialog->statusLabel()->text() == kNotConnected && dialog->Idle();
      },
      kAttemptMs));
  EXPECT_FALSE(DokanIsDriveInUse(u'X'));
  EXPECT_TRUE(dialog->connectButton()->isEnabled());
  EXPECT_FALSE(dialog->disconnectButton()->isEnabled());
  EXPECT_TRUE(dialog->hostEdit()->isEnabled());
  EXPECT_EQ(dialog->fileEdit()->text(), QString());

  Q_EMIT tray->menu()->aboutToShow();
  EXPECT_EQ(tray->openAction()->text(), QStringLiteral("Z: 열기(&O)"));
  EXPECT_FALSE(tray->openAction()->isEnabled());

  // Connecting again tells nothing new about the secret store.
  for (QWidget* box : dialog->openMessages()) box->close();
  ASSERT_TRUE(ConnectThroughTheDialog(dialog));
  QTest::qWait(500);
  EXPECT_TRUE(dialog->openMessages().isEmpty()) << MessageTexts(dialog);
}

TEST_F(DesktopTest, FailuresShowTheirMessageAndLeaveConnectEnabled) {
  MainDialog* dialog = Open();
  struct Case {
    const char* what;
    const char* label;
    const char* password;
    QString message;
  };
  const Case cases[] = {
      {"empty label", "", testing::kFtpTestPassword,
       QStringLiteral("FTP 서버 URL을 입력하세요")},
      {"not registered", "nobody", testing::kFtpTestPassword,
       QString::fromStdU16String(ConnectErrorMessage(kNotRegistered))},
      {"wrong password", "nas1", "wrong",
       QString::fromStdU16String(ConnectErrorMessage(kLoginRejected))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypeInputs(dialog, c.label, c.password);
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->openMessages().isEmpty(); },
                          kAttemptMs));
    auto* box = static_cast<QMessageBox*>(dialog->openMessages().front());
    EXPECT_EQ(box->text(), c.message);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Quelta Tessory"));
    box->close();
    EXPECT_TRUE(WaitUntil([&] { return dialog->Idle(); }, kAttemptMs));
    EXPECT_TRUE(dialog->connectButton()->isEnabled());
    EXPECT_EQ(dialog->statusLabel()->text(), kNotConnected);
    EXPECT_FALSE(DokanIsDriveInUse(u'X'));
  }
}

TEST_F(DesktopTest, UncheckingSaveSettingsForgetsTheServerButKeepsTheFields) {
  SettingsFile settings(SettingsPath());
  ASSERT_TRUE(settings.WriteSwitch(kSaveInfoKey, true));
  ASSERT_TRUE(
      settings.Write(kServerSection, {{kUrlKey, "nas1"}, {kIdKey, "사용자"}}));
  MainDialog* dialog = Open();
  EXPECT_TRUE(dialog->saveInfoBox()->isChecked());
  EXPECT_EQ(dialog->userEdit()->text(), QStringLiteral("사용자"));

  QTest::mouseClick(dialog->saveInfoBox(), Qt::LeftButton);
  EXPECT_FALSE(dialog->saveInfoBox()->isChecked());
  EXPECT_EQ(settings.Read(kProgramSection, kSaveInfoKey), "FALSE");
  EXPECT_EQ(settings.Read(kServerSection, kUrlKey), "");
  EXPECT_EQ(dialog->hostEdit()->text(), QStringLiteral("nas1"));
  // The [ddns] section and its comment stay.
  const std::string text = testing::ReadFileBytes(SettingsPath());
  EXPECT_NE(text.find("; the DDNS service of the tests\n[ddns]\n"),
            std::string::npos);
}

TEST_F(DesktopTest, AutoStartBoxWritesAndRemovesTheAutostartEntry) {
  MainDialog* dialog = Open();
  ClickAt(dialog, MainDialog::AutoStartLabelRect());
  ASSERT_TRUE(dialog->autoStartBox()->isChecked());
  SettingsFile settings(SettingsPath());
  EXPECT_EQ(settings.Read(kProgramSection, kAutoStartKey), "TRUE");
  const std::string entry = testing::ReadFileBytes(AutostartEntryPath());
  EXPECT_NE(entry.find("\nExec=\"" +
                       QCoreApplication::applicationFilePath().toStdString() +
                       "\" /AutoStart\n"),
            std::string::npos)
      << entry;
  EXPECT_EQ(AutostartEntryPath(),
            dir_.Sub("config/autostart/quelta-tessory.desktop"));

  QTest::mouseClick(dialog->autoStartBox(), Qt::LeftButton);
  EXPECT_FALSE(dialog->autoStartBox()->isChecked());
  EXPECT_EQ(settings.Read(kProgramSection, kAutoStartKey), "FALSE");
  EXPECT_FALSE(std::filesystem::exists(AutostartEntryPath()));
}

TEST_F(DesktopTest, BackgroundUploadsBoxWritesTheDriveSetting) {
  MainDialog* dialog = Open();
  QCheckBox* box = dialog->backgroundUploadsBox();
  EXPECT_FALSE(box->isVisible());  // in the expanded area
  EXPECT_FALSE(box->isChecked());  // off by default
  ClickAt(dialog, MainDialog::ExpanderRect());
  ASSERT_TRUE(box->isVisible());
  EXPECT_EQ(box->geometry(), QRect(124, 226, 13, 13));

  SettingsFile settings(SettingsPath());
  DriveSettings drive;
  std::string error;
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(settings.Read("drive", "background_uploads"), "yes");
  ASSERT_TRUE(LoadDriveSettings(SettingsPath(), true, &drive, &error)) << error;
  EXPECT_TRUE(drive.backgroundUploads);
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_EQ(settings.Read("drive", "background_uploads"), "no");
}

TEST_F(DesktopTest, HelpOpensOnceAndCloses) {
  MainDialog* dialog = Open();
  ClickAt(dialog, MainDialog::HelpButtonRect());
  HelpWindow* help = HelpWindow::Current();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->windowTitle(), QStringLiteral("Quelta Tessory 도움말"));
  EXPECT_EQ(help->closeButton()->text(), QStringLiteral("도움말 닫기"));
  EXPECT_TRUE(
      help->browser()->toPlainText().contains(QStringLiteral("연결하기")))
      << help->browser()->toPlainText().left(200).toStdString();
  // A second request does nothing.
  ClickAt(dialog, MainDialog::HelpButtonRect());
  EXPECT_EQ(HelpWindow::Current(), help);
  int helpWindows = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<HelpWindow*>(widget)) ++helpWindows;
  }
  EXPECT_EQ(helpWindows, 1);
  // A window of the desktop's own (its frame moves it), centred on the
  // program's window.
  EXPECT_FALSE(help->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_LE((help->geometry().center() - window_->geometry().center())
                .manhattanLength(),
            4);
  QTest::mouseClick(help->closeButton(), Qt::LeftButton);
  EXPECT_EQ(HelpWindow::Current(), nullptr);

  // F1 opens it from any field; Esc closes it.
  QTest::keyClick(dialog->hostEdit(), Qt::Key_F1);
  help = HelpWindow::Current();
  ASSERT_NE(help, nullptr);
  QTest::keyClick(help->browser(), Qt::Key_Escape);
  EXPECT_EQ(HelpWindow::Current(), nullptr);
  EXPECT_TRUE(HelpWindow::Open());
}

TEST_F(DesktopTest, ExitFromTheTrayUnmountsFirst) {
  MainDialog* dialog = Open();
  TypeInputs(dialog);
  ASSERT_TRUE(ConnectThroughTheDialog(dialog));
  Q_EMIT window_->tray()->exitAction()->triggered();
  EXPECT_TRUE(WaitUntil([&] { return quit_; }, kAttemptMs));
  EXPECT_FALSE(DokanIsDriveInUse(u'X'));
}

TEST_F(DesktopTest, AutoStartConnectsWithSavedSettingsAndNoFolderWindow) {
  ASSERT_TRUE(StartPrivateKeyring());
  {
    // The settings and password a manual connect has saved.
    MainDialog* dialog = Open();
    ClickAt(dialog, MainDialog::SaveInfoLabelRect());
    TypeInputs(dialog);
    ASSERT_TRUE(ConnectThroughTheDialog(dialog));
    // The password reaches the store in the background.
    SecretStore store;
    bool found = false;
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
      bool done = false;
      store.Read(QString::fromUtf8(testing::kFtpTestUser),
                 [&](const SecretAnswer& answer) {
                   found = answer.found;
                   done = true;
                 });
      WaitUntil([&] { return done; }, kAttemptMs);
      if (!found) QTest::qWait(100);
    }
    ASSERT_TRUE(found);
    window_->Exit();
    ASSERT_TRUE(WaitUntil([&] { return quit_; }, kAttemptMs));
    EXPECT_TRUE(dialog->openMessages().isEmpty()) << MessageTexts(dialog);
    window_.reset();
    quit_ = false;
  }
  opened_.clear();
  MainDialog* dialog = Open(/*autoStart=*/true);
  // No tray under the offscreen platform: a hidden or minimised window
  // could not be found again, so it stays shown.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
  ASSERT_TRUE(WaitUntil(
      [&] { return dialog->statusLabel()->text() == kConnected; }, kAttemptMs))
      << MessageTexts(dialog);
  EXPECT_TRUE(DokanIsDriveInUse(u'X'));
  EXPECT_EQ(dialog->passwordEdit()->text(),
            QString::fromUtf8(testing::kFtpTestPassword));
  QTest::qWait(3500);
  EXPECT_TRUE(opened_.empty());  // no folder window in auto-start mode
  EXPECT_TRUE(dialog->openMessages().isEmpty());
  // The tray's show brings the window back.
  window_->ShowFromTray();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
}

}  // namespace
}  // namespace tessory::desktop

namespace tessory::desktop {
namespace {

TEST_F(DesktopTest, WithoutATrayTheHideButtonOffersTheTrayMenu) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen
  MainDialog* dialog = Open();
  ClickAt(dialog, MainDialog::HideButtonRect());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->hiddenToTray());
  QMenu* menu = window_->tray()->menu();
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->actions().size(), 4);  // with the separator
  EXPECT_EQ(window_->tray()->showAction()->text(), QStringLiteral("실행(&E)"));
  EXPECT_EQ(window_->tray()->exitAction()->text(), QStringLiteral("종료(&X)"));
  EXPECT_FALSE(window_->tray()->openAction()->isEnabled());
  menu->hide();
}

TEST_F(DesktopTest, ExitWaitsForTheUploadAndSaysSo) {
  // A NAS slow enough that the upload is still going when the exit comes.
  testing::VsftpdServer slow({{"local_max_rate=1000000"}});
  ASSERT_TRUE(slow.Start());
  service_.Register("nas1.qt.localhost", std::to_string(slow.port()) + "/" +
                                             std::to_string(page_.port()));
  slow.PutFile("big.bin", testing::PatternBytes(3000000));
  MainDialog* dialog = Open();
  TypeInputs(dialog);
  ASSERT_TRUE(ConnectThroughTheDialog(dialog));
  // The edit's close may wait for its upload: it runs beside the window.
  std::atomic<bool> closed{false};
  std::thread editor([this, &closed] {
    {
      std::fstream edit(MountFolder() + "/big.bin",
                        std::ios::in | std::ios::out | std::ios::binary);
      edit.write("HELLO", 5);
    }
    closed = true;
  });
  const bool started = WaitUntil(
      [&] { return dialog->fileEdit()->text() == QStringLiteral("/big.bin"); },
      kAttemptMs);
  if (!started) editor.join();
  ASSERT_TRUE(started);
  // Sent into the socket, not yet taken by the slow NAS.
  EXPECT_FALSE(closed);
  window_->Exit();
  std::vector<std::string> seen;
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::string now = dialog->statusLabel()->text().toStdString() + " " +
                          dialog->fileEdit()->text().toStdString() + " " +
                          dialog->percentLabel()->text().toStdString();
        if (seen.empty() || seen.back() != now) seen.push_back(now);
        return quit_ || dialog->statusLabel()->text() ==
                            QStringLiteral("업로드를 마치고 종료합니다");
      },
      kAttemptMs));
  std::string trail;
  for (const std::string& line : seen) trail += line + "\n";
  EXPECT_FALSE(quit_) << trail;  // the upload takes seconds more
  EXPECT_TRUE(dialog->expanded());
  EXPECT_TRUE(WaitUntil([&] { return quit_; }, kAttemptMs));
  editor.join();
  EXPECT_FALSE(DokanIsDriveInUse(u'X'));
  EXPECT_EQ(slow.ReadFile("big.bin").substr(0, 5), "HELLO");
}

}  // namespace
}  // namespace tessory::desktop
