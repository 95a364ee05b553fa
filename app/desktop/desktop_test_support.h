// Test support of the desktop program: the test binary's main (a
// QApplication on the offscreen platform before any test runs) and waits
// that keep the event loop turning.
#pragma once

#include <functional>

namespace tessory::desktop {

// Turns the event loop until `done` or `milliseconds` have passed.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 20000);

}  // namespace tessory::desktop
