// The dialog while the closes' background uploads drain at a disconnect or
// at the exit: a real mount on a vsftpd that takes uploads slowly, so that
// the queue is seen going down file by file.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/desktop/desktop_fixture.h"
#include "app/desktop/main_dialog.h"
#include "app/desktop/skin.h"
#include "fs/upload/pending_uploads.h"
#include "testing/temp_dir.h"
#include "testing/vsftpd_server.h"

namespace tessory::desktop {
namespace {

constexpr int kFiles = 5;
// Seconds each at the server's rate (its first buffer goes at once); the
// drive sends three at a time.
constexpr int kFileBytes = 250000;

// Which file of how many, and the bytes of the files left.
const QRegularExpression kQueueText(
    QStringLiteral("^업로드 (\\d+)/(\\d+), 남은 (\\d+) bytes$"));

// What the dialog shows at one moment.
struct Shown {
  QString status;
  QString file;
  bool fits = true;  // the status's whole text is in view
  QString tip;       // the tray icon's tooltip
};

class QueueDesktopTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    ASSERT_TRUE(slow_.Start());
    service_.Register("nas1.qt.localhost", std::to_string(slow_.port()) + "/" +
                                               std::to_string(page_.port()));
  }

  // Connects with background uploads on and closes kFiles new files on the
  // drive; returns once their uploads are under way.
  MainDialog* ConnectAndWriteFiles() {
    MainDialog* dialog = Open();
    ClickAt(dialog, MainDialog::ExpanderRect());
    QTest::mouseClick(dialog->backgroundUploadsBox(), Qt::LeftButton);
    EXPECT_TRUE(dialog->backgroundUploadsBox()->isChecked());
    TypeInputs(dialog);
    if (!ConnectThroughTheDialog(dialog)) return nullptr;
    for (int i = 0; i < kFiles; ++i) {
      contents_.push_back(testing::PatternBytes(kFileBytes, 10 + i));
      // The close returns once the content is kept here.
      testing::WriteFileBytes(MountFolder() + "/" + Name(i), contents_.back());
    }
    // The dialog is told of the queue before the uploads' progress.
    if (!WaitUntil([&] { return !dialog->fileEdit()->text().isEmpty(); },
                   kAttemptMs)) {
      return nullptr;
    }
    return dialog;
  }

  // What the dialog shows, each change, until `done`.
  std::vector<Shown> WatchUntil(MainDialog* dialog,
                                const std::function<bool()>& done) {
    std::vector<Shown> seen;
    const bool ended = WaitUntil(
        [&] {
          const QLabel* status = dialog->statusLabel();
          const Shown now{status->text(), dialog->fileEdit()->text(),
                          status->fontMetrics().horizontalAdvance(
                              status->text()) <= status->width() &&
                              !status->geometry().intersects(
                                  dialog->folderLabel()->isVisible()
                                      ? dialog->folderLabel()->geometry()
                                      : QRect()),
                          window_->tray()->icon()->toolTip()};
          if (seen.empty() || seen.back().status != now.status ||
              seen.back().file != now.file || seen.back().tip != now.tip) {
            seen.push_back(now);
          }
          return done();
        },
        kAttemptMs);
    EXPECT_TRUE(ended) << Trail(seen);
    return seen;
  }

  static std::string Trail(const std::vector<Shown>& seen) {
    std::string trail;
    for (const Shown& shown : seen) {
      trail += shown.status.toStdString() + " | " + shown.file.toStdString() +
               " | " + shown.tip.toStdString() + "\n";
    }
    return trail;
  }

  // The tray's tooltip for a state in words.
  static std::string Tip(const QString& state) {
    return std::string(kProductName) + "\n" + state.toStdString();
  }

  static std::string Name(int i) { return "q" + std::to_string(i) + ".bin"; }

  testing::VsftpdServer slow_{{{"local_max_rate=50000"}}};
  std::vector<std::string> contents_;
};

TEST_F(QueueDesktopTest, ADisconnectShowsTheQueueUntilItIsSent) {
  MainDialog* dialog = ConnectAndWriteFiles();
  ASSERT_NE(dialog, nullptr);
  // While mounted, the queue is not the status's business.
  EXPECT_EQ(dialog->statusLabel()->text(), kConnected);

  QTest::mouseClick(dialog->disconnectButton(), Qt::LeftButton);
  const std::vector<Shown> seen = WatchUntil(dialog, [&] {
    return dialog->connectButton()->isEnabled() &&
           dialog->statusLabel()->text() == kNotConnected;
  });
  const std::string trail = Trail(seen);
  int queueTexts = 0;
  bool fileShown = false;
  for (const Shown& shown : seen) {
    const QRegularExpressionMatch match = kQueueText.match(shown.status);
    if (!match.hasMatch()) continue;
    ++queueTexts;
    // The files since the queue filled: all of them, unless one was sent
    // before the last was closed.
    const int current = match.captured(1).toInt();
    const int total = match.captured(2).toInt();
    EXPECT_GE(current, 1) << trail;
    EXPECT_LE(current, total) << trail;
    EXPECT_LE(total, kFiles) << trail;
    const int left = total - (current - 1);
    EXPECT_EQ(match.captured(3).toLongLong(),
              static_cast<long long>(left) * kFileBytes)
        << trail;
    EXPECT_TRUE(shown.fits) << trail;
    // The tray tells the same wait.
    EXPECT_EQ(shown.tip.toStdString(), Tip(shown.status)) << trail;
    // Once a file under way is in the fields, they are not cleared while
    // the queue is shown.
    if (!shown.file.isEmpty()) fileShown = true;
    if (fileShown) {
      EXPECT_TRUE(shown.file.startsWith(QStringLiteral("/q"))) << trail;
    }
  }
  // From the click on, and going down while shown.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(kQueueText.match(seen.front().status).hasMatch()) << trail;
  EXPECT_GE(queueTexts, 2) << trail;
  EXPECT_TRUE(fileShown) << trail;
  // The usual texts once the queue is empty, and the fields cleared.
  EXPECT_TRUE(dialog->fileEdit()->text().isEmpty()) << trail;
  EXPECT_EQ(dialog->percentLabel()->text(), QString()) << trail;
  EXPECT_EQ(seen.back().tip.toStdString(), Tip(kNotConnected)) << trail;

  EXPECT_FALSE(DokanIsDriveInUse(u'X'));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(slow_.ReadFile(Name(i)) == contents_[i]) << Name(i);
  }
}

TEST_F(QueueDesktopTest, TheExitShowsTheQueueAndASecondRequestKeepsTheRest) {
  MainDialog* dialog = ConnectAndWriteFiles();
  ASSERT_NE(dialog, nullptr);
  window_->Exit();
  std::vector<Shown> seen = WatchUntil(dialog, [&] {
    return quit_ || kQueueText.match(dialog->statusLabel()->text()).hasMatch();
  });
  ASSERT_FALSE(quit_) << Trail(seen);
  EXPECT_TRUE(dialog->expanded());
  EXPECT_FALSE(dialog->fileEdit()->text().isEmpty());

  // The second request stops the wait; what is left stays kept.
  window_->Exit();
  const QString keptText = dialog->statusLabel()->text();
  const QRegularExpressionMatch kept =
      QRegularExpression(
          QStringLiteral("^남은 업로드 (\\d+)개는 보관되어 다음 연결 때 "
                         "올립니다$"))
          .match(keptText);
  ASSERT_TRUE(kept.hasMatch()) << keptText.toStdString();
  EXPECT_LE(dialog->statusLabel()->fontMetrics().horizontalAdvance(keptText),
            dialog->statusLabel()->width());
  const int left = kept.captured(1).toInt();
  EXPECT_GE(left, 1);
  EXPECT_LE(left, kFiles);
  seen = WatchUntil(dialog, [&] { return quit_; });
  // Neither the queue nor the exit's own text comes back.
  for (const Shown& shown : seen) {
    EXPECT_EQ(shown.status, keptText) << Trail(seen);
  }
  EXPECT_FALSE(DokanIsDriveInUse(u'X'));

  // Nothing is lost: each file reached the NAS whole or stays kept.
  std::set<std::u16string> keptPaths;
  for (const PendingEntry& entry : ListPending()) {
    keptPaths.insert(entry.remotePath);
  }
  EXPECT_GE(keptPaths.size(), 1u);
  EXPECT_LE(keptPaths.size(), static_cast<size_t>(left));
  for (int i = 0; i < kFiles; ++i) {
    const bool sent =
        slow_.Exists(Name(i)) && slow_.ReadFile(Name(i)) == contents_[i];
    const bool keptHere = keptPaths.count(u"/" + Utf8ToUtf16(Name(i))) != 0;
    EXPECT_TRUE(sent || keptHere) << Name(i);
  }
}

}  // namespace
}  // namespace tessory::desktop
