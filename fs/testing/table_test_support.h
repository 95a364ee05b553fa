// A fixture for tests of the OpenFileTable: a fresh cache folder adopted as
// the session's, an empty table, no NAS session (so re-listings do nothing),
// and short calls for the operations as the callbacks make them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fs/engine.h"
#include "fs/session/mount_session.h"
#include "fs/table/open_file_table.h"
#include "platform/win32/file.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"

namespace tessory {

// Each test starts from the same state: the cache folder adopted, no NAS session, the same
// reported Windows version and a reset table. TearDown repeats the reset and the version, so
// whatever a test changes does not reach the next test.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::u16string error;
    // ASSERT_TRUE ends SetUp on failure, so the later steps and the test body do not run without a
    // cache folder. The error text is printed with the failure.
    ASSERT_TRUE(AdoptCacheFolder(Utf8ToUtf16(dir_.Sub("cache")), &error))
        << Utf16ToUtf8(error);
    Session().internetSession = nullptr;
    // SetUp and TearDown both set this version, so a test may change it freely.
    SetReportedWindowsVersion(6, 2);
    ResetForConnection();
  }
  void TearDown() override {
    ResetForConnection();
    SetReportedWindowsVersion(6, 2);
  }

  // The local file of a remote path.
  std::string Local(const std::string& remotePath) const {
    return dir_.Sub("cache") + remotePath;
  }

  // Sends a kOpenExisting call whatever `disposition` says. The disposition is passed through
  // unchanged for the table to judge. Sharing is always read, write and delete.
  static int Open(const std::u16string& path, DWORD access, DWORD disposition,
                  DOKAN_FILE_INFO* info, bool isDirectory = false) {
    TableRequest request;
    request.path = path;
    request.desiredAccess = access;
    request.shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    request.creationDisposition = disposition;
    request.isDirectory = isDirectory;
    request.fileInfo = info;
    return CallTable(kOpenExisting, request);
  }

  // Like Open, but sent as kCreateNew, and isDirectory is left at the request's default.
  static int Create(const std::u16string& path, DWORD access, DWORD disposition,
                    DOKAN_FILE_INFO* info) {
    TableRequest request;
    request.path = path;
    request.desiredAccess = access;
    request.shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    request.creationDisposition = disposition;
    request.fileInfo = info;
    return CallTable(kCreateNew, request);
  }

  // The length is bytes.size() cast to uint32_t. When `done` is null, a local `ignored` receives
  // the count, so the table always has somewhere to write it. `snapshot` may stay null.
  static int Write(const std::u16string& path, DOKAN_FILE_INFO* info,
                   int64_t offset, const std::string& bytes,
                   uint32_t* done = nullptr,
                   HandleSnapshot* snapshot = nullptr) {
    uint32_t ignored = 0;
    TableRequest request;
    request.path = path;
    request.fileInfo = info;
    request.offset = offset;
    request.length = static_cast<uint32_t>(bytes.size());
    request.buffer = bytes.data();
    request.bytesDone = done != nullptr ? done : &ignored;
    request.snapshotOut = snapshot;
    return CallTable(kWriteData, request);
  }

  // The new end of file travels in the request's offset field.
  static int SetLength(const std::u16string& path, DOKAN_FILE_INFO* info,
                       int64_t end) {
    TableRequest request;
    request.path = path;
    request.fileInfo = info;
    request.offset = end;
    return CallTable(kSetLength, request);
  }

  // As Cleanup does it: the cache handle is closed first.
  static int Release(const std::u16string& path, DOKAN_FILE_INFO* info,
                     CleanupOrder* order = nullptr) {
    // The handle kept in Context is closed before the table sees the release, as Cleanup orders
    // it.
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(info->Context)));
    CleanupOrder ignoredOrder;
    TableRequest request;
    request.path = path;
    request.fileInfo = info;
    request.cleanupOut = order != nullptr ? order : &ignoredOrder;
    const int result = CallTable(kReleaseHandle, request);
    // Context is zeroed after the call, so `info` no longer names the closed handle.
    info->Context = 0;
    return result;
  }

  static LocalView View(const std::u16string& path, int64_t remoteSize) {
    LocalView view;
    TableRequest request;
    request.path = path;
    request.remoteSize = remoteSize;
    request.viewOut = &view;
    // EXPECT_EQ does not stop the test, so a failed call still returns `view` as it was left.
    EXPECT_EQ(CallTable(kLocalView, request), 0);
    return view;
  }

  testing::TempDir dir_{"table"};
};

}  // namespace tessory
