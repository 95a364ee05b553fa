#include "fs/transfer/temp_uploads.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "fs/listing/directory_cache.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/transfer/local_handle.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

constexpr char16_t kPrefix[] = u".tessory-upload-";
constexpr char16_t kSuffix[] = u".part";
constexpr size_t kDigits = 16;

// Guards the journal's files against this process's other threads, and
// InUse(); a leaf lock.
std::mutex& JournalLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The temporary names this process is writing now: never leftovers.
std::set<std::u16string>& InUse() {
  static std::set<std::u16string>* names = new std::set<std::u16string>;
  return *names;
}

std::u16string JournalFolder() {
  const std::u16string folder = PendingFolder() + u"/in-flight";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::u16string LastComponent(const std::u16string& path) {
  return path.substr(path.rfind(u'/') + 1);
}

// The note of a temporary path: its 16 digits name it.
std::u16string NotePath(const std::u16string& tempPath) {
  const std::u16string name = LastComponent(tempPath);
  return JournalFolder() + u"/" +
         name.substr(std::char_traits<char16_t>::length(kPrefix), kDigits) +
         u".note";
}

std::string AccountText() {
  const MountSession& session = Session();
  return "server=" + Utf16ToUtf8(session.ftpServerName) + "\n" +
         "port=" + std::to_string(session.ftpPort & 0xFFFF) + "\n" +
         "user=" + Utf16ToUtf8(session.ftpUser) + "\n";
}

std::string ReadNote(const std::u16string& path) {
  LocalHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr));
  std::string text;
  if (!file.valid()) return text;
  char block[1024];
  DWORD got = 0;
  while (ReadFile(file.get(), block, sizeof block, &got, nullptr) && got > 0) {
    text.append(block, got);
  }
  return text;
}

struct Note {
  std::u16string notePath;
  std::u16string tempPath;
};

// The notes of the session's account. Expects JournalLock held.
std::vector<Note> NotesOfAccount() {
  std::vector<Note> notes;
  const std::u16string folder = JournalFolder();
  std::vector<std::u16string> names;
  ListFolderNames(folder.c_str(), &names);
  const std::string account = AccountText();
  for (const std::u16string& name : names) {
    const std::u16string notePath = folder + u"/" + name;
    const std::string text = ReadNote(notePath);
    if (text.compare(0, account.size(), account) != 0) continue;
    const size_t at = text.find("path=", account.size());
    if (at == std::string::npos) continue;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::u16string tempPath =
        Utf8ToUtf16(text.substr(at + 5, end - at - 5));
    // Only names of our own form are ever removed from the NAS.
    if (!IsTempUploadName(tempPath) || InUse().count(tempPath) != 0) continue;
    notes.push_back(Note{notePath, tempPath});
  }
  return notes;
}

}  // namespace

std::u16string NewTempUploadPath(const std::u16string& remotePath) {
  static std::mutex* lock = new std::mutex;  // guards random; a leaf lock
  static std::mt19937_64* random = new std::mt19937_64(std::random_device{}());
  uint64_t value = 0;
  {
    std::lock_guard<std::mutex> guard(*lock);
    value = (*random)();
  }
  char digits[kDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(value));
  return ChildPath(ParentOf(remotePath),
                   kPrefix + Utf8ToUtf16(digits) + kSuffix);
}

bool IsTempUploadName(const std::u16string& path) {
  const std::u16string name = LastComponent(path);
  const size_t prefix = std::char_traits<char16_t>::length(kPrefix);
  const size_t suffix = std::char_traits<char16_t>::length(kSuffix);
  if (name.size() != prefix + kDigits + suffix) return false;
  if (name.compare(0, prefix, kPrefix) != 0) return false;
  if (name.compare(prefix + kDigits, suffix, kSuffix) != 0) return false;
  for (size_t i = prefix; i < prefix + kDigits; ++i) {
    const char16_t unit = name[i];
    if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'))) {
      return false;
    }
  }
  return true;
}

bool NoteTempUpload(const std::u16string& tempPath) {
  if (!IsTempUploadName(tempPath)) return false;
  std::lock_guard<std::mutex> lock(JournalLock());
  // Not synced to the disk: a note lost with the machine's power costs a
  // hidden leftover on the NAS, while a sync would cost every upload.
  const std::string text =
      AccountText() + "path=" + Utf16ToUtf8(tempPath) + "\n";
  LocalHandle file(CreateFileW(NotePath(tempPath).c_str(), GENERIC_WRITE, 0,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
  DWORD written = 0;
  if (!file.valid() ||
      !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()),
                 &written, nullptr) ||
      written != text.size()) {
    return false;
  }
  InUse().insert(tempPath);
  return true;
}

void ForgetTempUpload(const std::u16string& tempPath) {
  if (!IsTempUploadName(tempPath)) return;
  // A listing made during the upload may have shown the name.
  Directories().Erase(tempPath);
  std::lock_guard<std::mutex> lock(JournalLock());
  DeleteFileW(NotePath(tempPath).c_str());
  InUse().erase(tempPath);
}

void LeaveTempUpload(const std::u16string& tempPath) {
  std::lock_guard<std::mutex> lock(JournalLock());
  InUse().erase(tempPath);
}

bool PutTempInPlace(HINTERNET connection, const std::u16string& tempPath,
                    const std::u16string& remotePath) {
  if (connection == nullptr) return false;
  bool renamed =
      FtpRenameFileW(connection, tempPath.c_str(), remotePath.c_str()) != FALSE;
  if (!renamed) {
    // Some servers refuse to rename onto an existing name. The old file
    // then has to go first; the new content is complete on the NAS under
    // the temporary name by now, so only a failure of this second rename
    // (reported, the content kept) can leave the name missing.
    FtpDeleteFileW(connection, remotePath.c_str());
    renamed = FtpRenameFileW(connection, tempPath.c_str(),
                             remotePath.c_str()) != FALSE;
  }
  if (renamed) ForgetTempUpload(tempPath);
  return renamed;
}

void DropTempUpload(HINTERNET connection, const std::u16string& tempPath) {
  if (connection != nullptr &&
      FtpDeleteFileW(connection, tempPath.c_str()) != FALSE) {
    ForgetTempUpload(tempPath);
  } else {
    LeaveTempUpload(tempPath);
  }
}

int RemoveLeftTempUploads() {
  std::vector<Note> notes;
  {
    std::lock_guard<std::mutex> lock(JournalLock());
    notes = NotesOfAccount();
  }
  if (notes.empty()) return 0;
  PooledConnection connection;
  if (Session().internetSession != nullptr) connection = OpenFtpConnection();
  int left = 0;
  for (const Note& note : notes) {
    if (!connection) {
      ++left;
      continue;
    }
    // Refused means gone already (or never made: the upload was cut before
    // the server created it); either way nothing more can be done for it.
    FtpDeleteFileW(connection.get(), note.tempPath.c_str());
    std::lock_guard<std::mutex> lock(JournalLock());
    DeleteFileW(note.notePath.c_str());
  }
  connection.Return();
  return left;
}

int CountNotedTempUploads() {
  std::lock_guard<std::mutex> lock(JournalLock());
  return static_cast<int>(NotesOfAccount().size());
}

}  // namespace tessory
