#include "fs/upload/transfer_steps.h"

#include <algorithm>
#include <memory>

#include "fs/nas/remote_call_guard.h"
#include "fs/session/constants.h"
#include "fs/session/messages.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/transfer/made_empty.h"
#include "fs/transfer/temp_uploads.h"
#include "fs/upload/uploads.h"
#include "fs/upload/waiting_times.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

std::unique_ptr<uint8_t[]> NewBlock() {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow)
                                        uint8_t[kTransferBlockSize]);
}

bool WriteAll(HANDLE file, const uint8_t* bytes, DWORD length) {
  DWORD done = 0;
  while (done < length) {
    DWORD written = 0;
    if (!::WriteFile(file, bytes + done, length - done, &written, nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool SendAll(HINTERNET file, const uint8_t* bytes, DWORD length) {
  DWORD done = 0;
  while (done < length) {
    DWORD written = 0;
    if (!InternetWriteFile(file, bytes + done, length - done, &written) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

LocalHandle OpenCacheCopy(const std::u16string& remotePath) {
  return LocalHandle(
      CreateFileW(CachePathOf(remotePath).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

LocalHandle OpenScratchFile(const std::u16string& folder) {
  char16_t name[MAX_PATH] = {};
  if (GetTempFileNameW(folder.c_str(), u"Net_", 0, name) == 0) {
    return LocalHandle();
  }
  std::u16string path(Terminated(name, MAX_PATH));
  std::replace(path.begin(), path.end(), u'\\', u'/');
  LocalHandle file(CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
      FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) DeleteFileW(path.c_str());
  return file;
}

bool SeekTo(HANDLE file, int64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE;
}

bool SizeOf(HANDLE file, int64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(file, &value)) return false;
  *size = value.QuadPart;
  return true;
}

bool ResizeFile(HANDLE file, int64_t length) {
  return SeekTo(file, length) && SetEndOfFile(file) != FALSE;
}

bool CopyContent(HANDLE from, HANDLE to) {
  std::unique_ptr<uint8_t[]> block = NewBlock();
  if (!block || !SeekTo(from, 0) || !SeekTo(to, 0)) return false;
  int64_t copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(from, block.get(), kTransferBlockSize, &got, nullptr)) {
      return false;
    }
    if (got == 0) break;
    if (!WriteAll(to, block.get(), got)) return false;
    copied += got;
  }
  return ResizeFile(to, copied);
}

bool ReplayEdits(const std::vector<Edit>& edits, HANDLE source, HANDLE target) {
  std::unique_ptr<uint8_t[]> block = NewBlock();
  if (!block) return false;
  for (const Edit& edit : edits) {
    if (edit.kind == Edit::kSetLength) {
      if (edit.offset < 0 || !ResizeFile(target, edit.offset)) return false;
      continue;
    }
    if (edit.offset < 0) return false;
    int64_t at = edit.offset;
    uint64_t left = edit.length;
    while (left > 0) {
      const DWORD want =
          static_cast<DWORD>(std::min<uint64_t>(left, kTransferBlockSize));
      DWORD got = 0;
      if (!SeekTo(source, at) ||
          !::ReadFile(source, block.get(), want, &got, nullptr)) {
        return false;
      }
      if (got == 0) break;  // cut from the source by a later edit
      if (!SeekTo(target, at) || !WriteAll(target, block.get(), got)) {
        return false;
      }
      at += got;
      left -= got;
    }
  }
  return true;
}

bool DownloadInto(const std::u16string& remotePath, HANDLE target) {
  if (Session().internetSession == nullptr) return false;
  std::unique_ptr<uint8_t[]> block = NewBlock();
  if (!block || !SeekTo(target, 0)) return false;
  PooledConnection connection;
  InternetHandle file;
  if (!OpenRemoteFile(remotePath, GENERIC_READ, u"", &connection, &file)) {
    return false;
  }
  int64_t received = 0;
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(file.get(), block.get(), kTransferBlockSize, &got)) {
      return false;
    }
    if (got == 0) break;
    if (!WriteAll(target, block.get(), got)) return false;
    received += got;
  }
  // Read to its end: the transfer is over and the connection in step.
  if (file.Close()) connection.Return();
  return ResizeFile(target, received);
}

namespace {

// Sends the whole of `source` to `remotePath` on a connection of its own
// (left open in *connection for what follows). The server's reply to the
// end of the transfer decides.
bool SendWhole(HANDLE source, int64_t total, const std::u16string& remotePath,
               const std::u16string& shownPath, PooledConnection* connection) {
  std::unique_ptr<uint8_t[]> block = NewBlock();
  if (!block || !SeekTo(source, 0)) return false;
  InternetHandle file;
  if (!OpenRemoteFile(remotePath, GENERIC_WRITE, u"", connection, &file)) {
    return false;
  }
  int64_t sent = 0;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(source, block.get(), kTransferBlockSize, &got, nullptr)) {
      return false;
    }
    if (got == 0) break;
    if (!SendAll(file.get(), block.get(), got)) return false;
    sent += got;
    Progress().Set(shownPath, total, sent);
    PostToDialog(WM_TRANSFER_PROGRESS, 0, 0);
  }
  // A source cut while it was read (by another process) sent less than
  // the file: the server must not take that for the whole.
  if (sent < total) return false;
  return file.Close();
}

// The time the NAS gives the file just stored, for the listing to show from
// now on: a time asked for meanwhile, set now, or else the NAS's own.
void LearnNasTime(HINTERNET connection, const std::u16string& remotePath) {
  FILETIME time;
  if (SetWaitingTimeNow(connection, remotePath, &time) ||
      FtpGetFileTimeW(connection, remotePath.c_str(), &time)) {
    NoteNasTime(remotePath, time);
  }
}

// A store straight to the name, which held the empty file this drive made.
bool UploadStraight(HANDLE source, int64_t total,
                    const std::u16string& remotePath) {
  PooledConnection connection;
  if (SendWhole(source, total, remotePath, remotePath, &connection)) {
    LearnNasTime(connection.get(), remotePath);
    connection.Return();
    return true;
  }
  // A server that refused the bytes (a full disk) may keep part of them:
  // the name goes back to the empty file it was, when the connection still
  // takes a command. A broken connection is not replaced for this.
  if (connection && FtpConnectionReady(connection.get())) {
    connection.Return();
    PooledConnection again;
    InternetHandle file;
    if (OpenRemoteFile(remotePath, GENERIC_WRITE, u"", &again, &file) &&
        file.Close()) {
      again.Return();
    }
  }
  return false;
}

}  // namespace

bool UploadFrom(HANDLE source, const std::u16string& remotePath,
                UploadRoad road) {
  if (Session().internetSession == nullptr) return false;
  int64_t total = 0;
  if (!SizeOf(source, &total)) return false;
  if (road == UploadRoad::kStraight) {
    return UploadStraight(source, total, remotePath);
  }
  // Stored through a temporary name, the name's NAS file may hold content
  // kept nowhere else from now on.
  ForgetMadeEmptyUnder(remotePath);
  const std::u16string tempPath = NewTempUploadPath(remotePath);
  if (!NoteTempUpload(tempPath)) return false;
  PooledConnection connection;
  if (SendWhole(source, total, tempPath, remotePath, &connection) &&
      PutTempInPlace(connection.get(), tempPath, remotePath)) {
    LearnNasTime(connection.get(), remotePath);
    connection.Return();
    return true;
  }
  // Without a connection (the server could not be reached) the note stays
  // for the next connect.
  DropTempUpload(connection.get(), tempPath);
  return false;
}

}  // namespace tessory
