// A real mount of the drive in the test's own process, over the write
// road's fixture (a vsftpd of the test's own), with the ordinary tools run
// against it and the server's disk as the judge.
//
// A written file's upload runs at the kernel's flush, which close(2) waits
// for; checks of the server's disk still poll (bounded), so that they hold
// for the release's work as well.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "fs/callbacks/callbacks.h"
#include "fs/engine.h"
#include "fs/table/open_file_table.h"
#include "fs/testing/write_road_test_support.h"
#include "platform/dokan/dokan.h"

namespace tessory {

inline constexpr char16_t kLetter = u'W';

// True when `done` holds within `milliseconds` (polled).
template <typename Done>
inline bool Soon(Done done, int milliseconds = 20000) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Runs a shell command line; answers its exit status.
inline int Sh(const std::string& command) {
  const int status = std::system(command.c_str());
  return status == -1 ? -1 : (status >> 8) & 0xFF;
}

// Runs a shell command line and keeps what it prints; answers its status.
inline int ShOutput(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output->append(buffer, n);
  }
  const int status = pclose(pipe);
  return status == -1 ? -1 : (status >> 8) & 0xFF;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

inline bool SameFiles(const std::string& a, const std::string& b) {
  return Sh("cmp -s " + Quote(a) + " " + Quote(b)) == 0;
}

class MountedDriveTest : public WriteRoadTest {
 protected:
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
    options_.MountPoint = u"W:\\";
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
    if (!Soon([] { return DokanIsDriveInUse(kLetter) != FALSE; }, 10000)) {
      return false;
    }
    RetryPendingUploads();
    return true;
  }
  // An ordinary unmount, and ClearAfterUnmount after it.
  void Unmount() {
    if (!mounted_.joinable()) return;
    DokanUnmount(kLetter);
    mounted_.join();
    if (result_ == DOKAN_SUCCESS) ClearAfterUnmount();
  }

  std::string OnDrive(const std::string& relative) const {
    return drive_ + "/" + relative;
  }
  std::string Local(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_.Sub(name);
    testing::WriteFileBytes(path, bytes);
    return path;
  }
  // The server's file equals the local file, soon.
  bool ServerMatchesSoon(const std::string& relative,
                         const std::string& localPath) const {
    return Soon([&] {
      return server_->Exists(relative) &&
             SameFiles(localPath, server_->DiskPath(relative));
    });
  }
  bool CacheCopyEmptySoon(const std::string& relative) const {
    return Soon([&] {
      return std::filesystem::exists(CacheFile("/" + relative)) &&
             std::filesystem::file_size(CacheFile("/" + relative)) == 0;
    });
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
