// Test support for the write road's callbacks: the drive fixture with a
// pending-upload store of the test's own, a message sink that records what
// the engine posts, and short calls for opening, writing and cutting files
// as the drive host makes them.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fs/session/messages.h"
#include "fs/session/mount_session.h"
#include "fs/testing/drive_test_support.h"
#include "fs/upload/pending_uploads.h"
#include "testing/scoped_env.h"

namespace tessory {

class RecordingSink final : public MessageSink {
 public:
  void PostMessage(uint32_t message, uintptr_t, intptr_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
  }
  int Count(uint32_t message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (uint32_t posted : messages_) count += posted == message ? 1 : 0;
    return count;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }

 private:
  mutable std::mutex mutex_;  // guards messages_; a leaf lock
  std::vector<uint32_t> messages_;
};

constexpr DWORD kReadWrite =
    GENERIC_READ | GENERIC_WRITE | FILE_READ_DATA | FILE_WRITE_DATA;

class WriteRoadTest : public DriveTest {
 protected:
  void SetUp() override {
    dataHome_.emplace("XDG_DATA_HOME", dir_.Sub("data"));
    DriveTest::SetUp();
    Session().dialogWindow = &sink_;
    TakeUploadFailures();
  }
  void TearDown() override {
    Session().dialogWindow = nullptr;
    DriveTest::TearDown();
    dataHome_.reset();
  }
  std::optional<testing::ScopedEnv> dataHome_;

  static int Write(const std::u16string& name, DOKAN_FILE_INFO* info,
                   int64_t offset, const std::string& bytes) {
    DWORD written = 0;
    const int result =
        WriteFile(name.c_str(), bytes.data(), static_cast<DWORD>(bytes.size()),
                  &written, offset, info);
    return result == 0 && written != bytes.size() ? -999 : result;
  }
  // Writes `bytes` from offset 0 in blocks of `block` bytes.
  static int WriteAll(const std::u16string& name, DOKAN_FILE_INFO* info,
                      const std::string& bytes, size_t block = 131072) {
    for (size_t at = 0; at < bytes.size(); at += block) {
      if (int result = Write(name, info, at, bytes.substr(at, block))) {
        return result;
      }
    }
    return 0;
  }
  // The whole file as a reader of the drive sees it, through a new handle.
  std::string ReadBack(const std::u16string& name, DOKAN_FILE_INFO* info,
                       uint32_t limit = 4 << 20) {
    int result = -1;
    std::string bytes = Read(name, info, 0, limit, &result);
    EXPECT_EQ(result, 0);
    return bytes;
  }
  std::string ReadThroughNewHandle(const std::u16string& name) {
    DOKAN_FILE_INFO info{};
    EXPECT_EQ(Open(name, GENERIC_READ | FILE_READ_DATA, OPEN_EXISTING, &info),
              0);
    std::string bytes = ReadBack(name, &info);
    Close(name, &info);
    return bytes;
  }
  int64_t CacheCopySize(const std::string& remotePath) const {
    return static_cast<int64_t>(
        testing::ReadFileBytes(CacheFile(remotePath)).size());
  }
  // Polls the server's disk (bounded): its file equals `bytes`.
  bool ServerHasSoon(const std::string& relative, const std::string& bytes,
                     int milliseconds = 10000) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(milliseconds);
    do {
      if (server_->Exists(relative) && server_->ReadFile(relative) == bytes) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // The entry kept for `path` holds `bytes` (as whole content).
  static bool KeptAs(const std::u16string& path, const std::string& bytes) {
    PendingEntry entry;
    return FindPending(path, &entry) && !entry.merged &&
           testing::ReadFileBytes(Utf16ToUtf8(entry.contentPath)) == bytes;
  }

  RecordingSink sink_;
};

}  // namespace tessory
