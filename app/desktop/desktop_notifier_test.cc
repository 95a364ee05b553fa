// Desktop notifications as a notification service on the bus receives
// them: one per event, a burst of one kind gathered into one that counts.
#include "app/desktop/desktop_notifier.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/desktop/desktop_test_support.h"
#include "app/desktop/notification_watcher.h"

namespace tessory::desktop {
namespace {

TEST(DesktopNotifierTest, OneNotificationPerEventOrPerBurst) {
  QByteArray address;
  ASSERT_TRUE(StartPrivateBus(&address));
  NotificationWatcher watcher(address);
  ASSERT_TRUE(watcher.ready());
  DesktopNotifier notifier(nullptr, 300);

  // A lone event: its own text.
  notifier.Tell(NotifiedEvent::kNasLost, QStringLiteral("드라이브 폴더: /m/X"));
  ASSERT_TRUE(WaitUntil([&] { return watcher.calls().size() == 1; }, 10000));
  EXPECT_EQ(watcher.calls()[0].summary,
            NotificationSummary(NotifiedEvent::kNasLost, 1));
  EXPECT_EQ(watcher.calls()[0].body, QStringLiteral("드라이브 폴더: /m/X"));

  // A burst of five kept uploads and, within it, the NAS's return: one
  // notification for each kind; the burst's shows three names and counts
  // the rest.
  for (int i = 1; i <= 5; ++i) {
    notifier.Tell(NotifiedEvent::kUploadKept,
                  QStringLiteral("NAS에 파일을 올리지 못했습니다: /f%1\n내용은 "
                                 "보관되어 다음 연결 때 다시 올립니다.")
                      .arg(i));
    if (i == 2) notifier.Tell(NotifiedEvent::kNasBack, QStringLiteral("back"));
  }
  ASSERT_TRUE(WaitUntil([&] { return watcher.calls().size() == 3; }, 10000));
  QTest::qWait(600);
  ASSERT_EQ(watcher.calls().size(), 3u);
  const NotifyCall* burst = nullptr;
  for (const NotifyCall& call : watcher.calls()) {
    if (call.summary == NotificationSummary(NotifiedEvent::kUploadKept, 5)) {
      burst = &call;
    }
  }
  ASSERT_NE(burst, nullptr);
  EXPECT_EQ(burst->body, QStringLiteral("NAS에 파일을 올리지 못했습니다: /f1\n"
                                        "NAS에 파일을 올리지 못했습니다: /f2\n"
                                        "NAS에 파일을 올리지 못했습니다: /f3\n"
                                        "외 2개"));
  EXPECT_EQ(notifier.sent(), 3);
}

}  // namespace
}  // namespace tessory::desktop
