#include "app/desktop/desktop_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/desktop/program.h"

namespace tessory::desktop {

bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  return QTest::qWaitFor(done, milliseconds);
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
