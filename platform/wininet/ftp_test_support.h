// What the client's tests share: a fixture with a running vsftpd and a
// session, and small helpers over the handle calls.
#pragma once

#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "platform/win32/error.h"
#include "platform/wininet/wininet.h"
#include "testing/vsftpd_server.h"

namespace tessory::ftp {

// Closes an internet handle at the end of its scope.
class ScopedInternet final {
 public:
  explicit ScopedInternet(HINTERNET handle = nullptr) : handle_(handle) {}
  ~ScopedInternet() {
    if (handle_ != nullptr) InternetCloseHandle(handle_);
  }
  ScopedInternet(const ScopedInternet&) = delete;
  ScopedInternet& operator=(const ScopedInternet&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives the handle up without closing it.
  HINTERNET release() { return std::exchange(handle_, nullptr); }

 private:
  HINTERNET handle_;
};

class FtpServerTest : public ::testing::Test {
 protected:
  explicit FtpServerTest(tessory::testing::VsftpdOptions options = {})
      : server_(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    session_ =
        InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override { InternetCloseHandle(session_); }

  // A logged-in connection, or null with the last error set.
  HINTERNET Connect(bool utf8 = false) {
    FtpSetSessionUtf8(session_, utf8 ? TRUE : FALSE);
    return InternetConnectW(session_, u"127.0.0.1", server_.port(),
                            u"tessoryftp", u"tessory-test-pw",
                            INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  }

  tessory::testing::VsftpdServer server_;
  HINTERNET session_ = nullptr;
};

constexpr DWORD kBlock = 65536;  // what the drive asks of each call
constexpr DWORD kOpenFlags = 0x84000002;

// Every byte left in a read transfer, in kBlock calls; *ok false when a call
// failed.
inline std::string ReadToEnd(HINTERNET file, bool* ok) {
  std::string bytes;
  std::string block(kBlock, '\0');
  *ok = true;
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(file, block.data(), kBlock, &got)) {
      *ok = false;
      return bytes;
    }
    if (got == 0) return bytes;
    bytes.append(block, 0, got);
  }
}

// Stores `bytes` in kBlock writes; the result of closing the transfer (false
// too when a write failed).
inline bool Upload(HINTERNET connection, const char16_t* path,
                   const std::string& bytes) {
  HINTERNET file = FtpOpenFileW(connection, path, GENERIC_WRITE, kOpenFlags, 0);
  if (file == nullptr) return false;
  bool wrote = true;
  for (size_t at = 0; at < bytes.size() && wrote; at += kBlock) {
    const DWORD n =
        static_cast<DWORD>(std::min<size_t>(kBlock, bytes.size() - at));
    DWORD written = 0;
    wrote =
        InternetWriteFile(file, bytes.data() + at, n, &written) && written == n;
  }
  const bool closed = InternetCloseHandle(file);
  return wrote && closed;
}

}  // namespace tessory::ftp
