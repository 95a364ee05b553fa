// What the file calls of platform/win32 share: the object behind a file or
// folder handle and the translation of paths.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/win32/handle_internal.h"
#include "platform/win32/share_internal.h"
#include "platform/win32/types.h"

namespace tessory::win32 {

// An open file descriptor, closed with its owner.
class UniqueFd final {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// What a handle may do with the data, from its desired access.
struct DataAccess {
  bool read = false;
  bool write = false;
  bool appendOnly = false;  // FILE_APPEND_DATA without FILE_WRITE_DATA
};

// A file or folder opened by CreateFileW. Its record in the share table lives
// as long as the object; the descriptor is closed with it.
class FileObject final : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kFile;

  FileObject(UniqueFd fd, const FileIdentity& identity, bool folder,
             const DataAccess& access, const ShareClaim& claim)
      : HandleObject(kKind),
        fd_(std::move(fd)),
        identity_(identity),
        folder_(folder),
        access_(access),
        claim_(claim) {}
  ~FileObject() override { ReleaseShare(identity_, claim_); }

  int fd() const { return fd_.get(); }
  bool folder() const { return folder_; }
  const DataAccess& access() const { return access_; }

  // Guards `position`. Held for the whole of each read, write or resize, so
  // that calls on one handle happen one after another, as on a synchronous
  // Windows handle. A leaf lock.
  std::mutex mutex;
  int64_t position = 0;

 private:
  UniqueFd fd_;
  const FileIdentity identity_;
  const bool folder_;
  const DataAccess access_;
  const ShareClaim claim_;
};

// The OS path of a Windows-shaped path: "\" becomes "/", the text becomes
// UTF-8. A null or empty path fails with ERROR_PATH_NOT_FOUND (last error set).
bool ToOsPath(LPCWSTR path, std::string* osPath);

// `osPath` made absolute against the current folder.
std::string AbsolutePath(const std::string& osPath);

// Whether a mode has none of the write bits (Windows' read-only attribute).
bool IsReadOnlyMode(mode_t mode);

// 100-ns ticks since 1601-01-01 UTC.
FILETIME ToFileTime(int64_t seconds, int64_t nanoseconds);

}  // namespace tessory::win32
