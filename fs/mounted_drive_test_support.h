// A fixture for tests through a real mount of the drive in the test's own
// process: the write road's fixture (a vsftpd of the test's own, a pending
// store of its own, a message sink), the drive mounted on a folder of the
// test, and small helpers for running tools against it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "fs/callbacks.h"
#include "fs/open_file_table.h"
#include "fs/write_road_test_support.h"
#include "platform/dokan/dokan.h"

namespace tessory {

// True when `done` holds within `milliseconds` (polled).
template <typename Done>
bool HoldsSoon(Done done, int milliseconds = 20000) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Runs a shell command line; answers its exit status.
inline int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status == -1 ? -1 : (status >> 8) & 0xFF;
}

inline std::string ShellQuote(const std::string& text) {
  return "'" + text + "'";
}

class MountedTest : public WriteRoadTest {
 protected:
  static constexpr char16_t kLetter = u'V';

  void SetUp() override {
    WriteRoadTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(dir_.Sub("mnt"));
    DokanSetMountRoot(Utf8ToUtf16(dir_.Sub("mnt")).c_str());
    FillCallbackTable(&operations_);
    options_ = DOKAN_OPTIONS{};
    options_.Version = 600;
    options_.ThreadCount = 0;
    options_.Options = DOKAN_OPTION_KEEP_ALIVE;
    options_.MountPoint = u"V:\\";
    ASSERT_TRUE(Mount());
    drive_ = Utf16ToUtf8(DokanMountFolder(kLetter));
  }
  void TearDown() override {
    Unmount();
    WriteRoadTest::TearDown();
  }

  // As the front end mounts: the drive, then what was kept is sent again.
  bool Mount() {
    mounted_ =
        std::thread([this] { result_ = DokanMain(&options_, &operations_); });
    if (!HoldsSoon([] { return DokanIsDriveInUse(kLetter) != FALSE; }, 10000)) {
      return false;
    }
    RetryPendingUploads();
    return true;
  }
  // An ordinary unmount, and the table's ClearAll after it, as the mount
  // thread runs it.
  void Unmount() {
    if (!mounted_.joinable()) return;
    DokanUnmount(kLetter);
    mounted_.join();
    if (result_ == DOKAN_SUCCESS) {
      TableRequest clear;
      CallTable(kClearAll, clear);
    }
  }

  std::string OnDrive(const std::string& relative) const {
    return drive_ + "/" + relative;
  }
  std::string Local(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_.Sub(name);
    testing::WriteFileBytes(path, bytes);
    return path;
  }
  // Names in the server's root that uploads use while they run.
  int TempNamesOnServer() const {
    int count = 0;
    for (const std::string& name : server_->ListFolder("")) {
      count += name.rfind(".tessory-upload-", 0) == 0 ? 1 : 0;
    }
    return count;
  }

  DOKAN_OPERATIONS operations_{};
  DOKAN_OPTIONS options_{};
  std::atomic<int> result_{DOKAN_ERROR};
  std::thread mounted_;
  std::string drive_;
};

}  // namespace tessory
