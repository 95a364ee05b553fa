// The desktop tests' fixture: a vsftpd of the test's own found by its DDNS
// label through the DDNS stand-in and the charset page, the settings file
// of the tests' service, a mount root in the test's folder, and the
// program's top-level window past its splash.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/background_window.h"
#include "app/desktop/desktop_test_support.h"
#include "app/desktop/help_window.h"
#include "fs/engine.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"
#include "testing/vsftpd_server.h"
#include "tools/charset_page.h"
#include "tools/ddns_stand_in.h"

namespace tessory::desktop {

// The limit for each wait in these tests: on the status label, on a message box and on the exit.
inline constexpr int kAttemptMs = 30000;
// Status-label texts the tests compare against.
inline const QString kConnected = QStringLiteral("서버에 정상연결 됨");
inline const QString kNotConnected = QStringLiteral("서버에 연결되지 않음");

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With both XDG homes inside dir_, what reads these variables (ConfigHome among them) keeps
    // each test's files apart from the user's and from other tests.
    setenv("XDG_CONFIG_HOME", dir_.Sub("config").c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.Sub("data").c_str(), 1);
    UseNoSessionBus(dir_.path());
    ASSERT_TRUE(server_.Start());
    std::string error;
    // Started with port 0; the ports in use are read back through port() below.
    ASSERT_TRUE(page_.Start(0, &error)) << error;
    ASSERT_TRUE(service_.Start(0, &error)) << error;
    // The label nas1 under the .qt.localhost suffix maps to the FTP port and the charset page's
    // port, joined by a slash. TypeInputs types nas1 as the label.
    service_.Register(
        "nas1.qt.localhost",
        std::to_string(server_.port()) + "/" + std::to_string(page_.port()));
    std::filesystem::create_directories(dir_.Sub("config/tessory"));
    testing::WriteFileBytes(SettingsPath(),
                            "; the DDNS service of the tests\n"
                            "[ddns]\n"
                            "web_host = ddns.localhost\n"
                            "members_host = members.qt.localhost\n"
                            "domain_suffix = .qt.localhost\n"
                            "credential = dGApuU15r1XbRwEew4VksYtw\n"
                            "key_a = test-key-A-13\n"
                            "key_b = test-key-B\n"
                            "port = " +
                                std::to_string(service_.port()) + "\n");
    ASSERT_TRUE(PrepareEngine());
    // Drives are mounted under dir_/mnt, so drive X shows at MountFolder().
    DokanSetMountRoot(Utf8ToUtf16(dir_.Sub("mnt")).c_str());
  }

  void TearDown() override {
    // Open message boxes are closed first. Then the exit is requested and waited on until the quit
    // callback from Open sets quit_.
    if (window_ && window_->dialog()) {
      for (QWidget* box : window_->dialog()->openMessages()) box->close();
      window_->Exit();
      EXPECT_TRUE(WaitUntil([&] { return quit_; }, kAttemptMs));
    }
    // Destroying the window also removes its application-wide event filter.
    window_.reset();
    if (HelpWindow::Current()) HelpWindow::Current()->close();
    // Every test must leave drive X unmounted, whichever path it took.
    EXPECT_FALSE(DokanIsDriveInUse(u'X'));
  }

  std::string SettingsPath() const { return DefaultConfigPath(); }
  std::string MountFolder() const { return dir_.Sub("mnt/X"); }

  // The program's top-level window past its splash.
  // `adjust` changes the dialog's set-up before it is made.
  MainDialog* Open(bool autoStart = false,
                   const std::function<void(MainDialog::Setup&)>& adjust = {}) {
    DdnsServiceConfig config;
    std::string error;
    EXPECT_TRUE(LoadServiceConfig(SettingsPath(), true, &config, &error))
        << error;
    MainDialog::Setup setup;
    setup.config = config;
    setup.settingsPath = SettingsPath();
    setup.autoStart = autoStart;
    setup.openFolder = [this](const QString& folder) {
      opened_.push_back(folder.toStdString());
    };
    if (adjust) adjust(setup);
    // The quit callback only sets quit_, so the test process keeps running and TearDown can wait
    // on it.
    window_ =
        std::make_unique<BackgroundWindow>(setup, [this] { quit_ = true; });
    window_->Start();
    // Start only begins the splash timer. ShowDialog is then called directly instead of waiting
    // out kSplashMs.
    EXPECT_EQ(window_->dialog(), nullptr);  // the splash first
    window_->ShowDialog();
    return window_->dialog();
  }

  // Types the good inputs into the dialog's fields, drive X.
  void TypeInputs(MainDialog* dialog, const char* label = "nas1",
                  const char* password = testing::kFtpTestPassword) {
    dialog->hostEdit()->clear();
    dialog->userEdit()->clear();
    dialog->passwordEdit()->clear();
    QTest::keyClicks(dialog->hostEdit(), QString::fromUtf8(label));
    QTest::keyClicks(dialog->userEdit(),
                     QString::fromUtf8(testing::kFtpTestUser));
    QTest::keyClicks(dialog->passwordEdit(), QString::fromUtf8(password));
    dialog->driveCombo()->setCurrentIndex(
        dialog->driveCombo()->findText(QStringLiteral("X:\\")));
  }

  static void ClickAt(QWidget* widget, const QRect& area) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, area.center());
  }

  ::testing::AssertionResult ConnectThroughTheDialog(MainDialog* dialog) {
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    // On failure, the result carries the last status text and every open message for the log.
    if (!WaitUntil([&] { return dialog->statusLabel()->text() == kConnected; },
                   kAttemptMs)) {
      return ::testing::AssertionFailure()
             << "status: " << dialog->statusLabel()->text().toStdString()
             << " messages: " << MessageTexts(dialog);
    }
    return ::testing::AssertionSuccess();
  }

  // Connects with the good inputs; the text of the one message that
  // follows, or empty when none comes.
  QString ConnectForItsMessage(MainDialog* dialog) {
    TypeInputs(dialog);
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    QMessageBox* box = nullptr;
    WaitUntil(
        [&] {
          const QList<QWidget*> open = dialog->openMessages();
          // Accepts only exactly one open message. With none or several it keeps polling until
          // kAttemptMs ends, and the last check leaves box null, so the answer is empty.
          box = open.size() == 1 ? static_cast<QMessageBox*>(open.front())
                                 : nullptr;
          return box != nullptr;
        },
        kAttemptMs);
    return box ? box->text() : QString();
  }

  static std::string MessageTexts(MainDialog* dialog) {
    std::string texts;
    for (QWidget* box : dialog->openMessages()) {
      // Each text is followed by |, so an empty string means no messages were open.
      texts += static_cast<QMessageBox*>(box)->text().toStdString() + "|";
    }
    return texts;
  }

  testing::TempDir dir_{"desktop"};
  testing::VsftpdServer server_;
  peers::CharsetPage page_;
  peers::DdnsStandIn service_{peers::LoopbackServiceConfig()};
  std::unique_ptr<BackgroundWindow> window_;
  bool quit_ = false;
  std::vector<std::string> opened_;
};

}  // namespace tessory::desktop
