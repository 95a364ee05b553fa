#include "fs/engine.h"

#include <mutex>
#include <string>
#include <vector>

#include "fs/listing/directory_cache.h"
#include "fs/listing/folder_listing.h"
#include "fs/listing/listing.h"
#include "fs/nas/connection_pool.h"
#include "fs/read/chunk_cache.h"
#include "fs/session/image_extensions.h"
#include "fs/session/mount_session.h"
#include "fs/table/internal.h"
#include "fs/transfer/kept_modes.h"
#include "fs/transfer/made_empty.h"
#include "fs/upload/background_queue.h"
#include "fs/upload/pending_uploads.h"
#include "fs/upload/uploads.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/file.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"
#include "platform/wininet/wininet.h"

namespace tessory {
namespace {

constexpr char16_t kMarkerName[] = u".tessory-cache";
constexpr char kMarkerText[] =
    "This folder is the cache of Quelta Tessory. Everything in it may be "
    "deleted by the program.\n";

std::u16string MarkerPathOf(const std::u16string& folder) {
  return folder + u"/" + kMarkerName;
}

bool HasMarker(const std::u16string& folder) {
  const DWORD attributes = GetFileAttributesW(MarkerPathOf(folder).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WriteMarker(const std::u16string& folder) {
  HANDLE file =
      CreateFileW(MarkerPathOf(folder).c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const DWORD length = sizeof(kMarkerText) - 1;
  const bool ok = WriteFile(file, kMarkerText, length, &written, nullptr) &&
                  written == length;
  CloseHandle(file);
  return ok;
}

// Every folder on the way, from the top; the outcome shows in the check
// that follows.
void CreateFolders(const std::u16string& folder) {
  for (size_t slash = folder.find(u'/', 1); slash != std::u16string::npos;
       slash = folder.find(u'/', slash + 1)) {
    CreateDirectoryW(folder.substr(0, slash).c_str(), nullptr);
  }
  CreateDirectoryW(folder.c_str(), nullptr);
}

std::u16string Normalized(const std::u16string& folder) {
  std::u16string path = folder;
  for (char16_t& unit : path) {
    if (unit == u'\\') unit = u'/';
  }
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

bool Refuse(std::u16string* error, const std::u16string& text,
            const std::u16string& folder) {
  if (error != nullptr) *error = text + u"\n" + folder;
  return false;
}

// This process's claim of a cache folder: the marker, open and locked.
struct CacheClaim {
  std::mutex mutex;  // guards the fields; a leaf lock
  HANDLE marker = INVALID_HANDLE_VALUE;
  std::u16string folder;
};

CacheClaim& Claim() {
  static CacheClaim* claim = new CacheClaim;  // used until the very end
  return *claim;
}

constexpr char kHolderPrefix[] = "In use by: ";

// Opens and locks `folder`'s marker; INVALID_HANDLE_VALUE when another
// process holds the lock (or the marker cannot be opened).
HANDLE LockMarker(const std::u16string& folder) {
  HANDLE marker =
      CreateFileW(MarkerPathOf(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return marker;
  if (!LockFileEx(marker, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                  0, 0xffffffff, 0xffffffff, nullptr)) {
    CloseHandle(marker);
    return INVALID_HANDLE_VALUE;
  }
  return marker;
}

// The marker's text, with the holder's line when `holder` is not empty.
void RewriteMarker(HANDLE marker, const std::string& holder) {
  std::string text = kMarkerText;
  if (!holder.empty()) text += kHolderPrefix + holder + "\n";
  LARGE_INTEGER start{};
  SetFilePointerEx(marker, start, nullptr, FILE_BEGIN);
  DWORD written = 0;
  WriteFile(marker, text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
  SetEndOfFile(marker);
}

// The holder's line that a claim wrote into `folder`'s marker.
std::u16string HolderNamedIn(const std::u16string& folder) {
  HANDLE marker = CreateFileW(MarkerPathOf(folder).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return u"";
  char buffer[1024];
  DWORD read = 0;
  ReadFile(marker, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(marker);
  const std::string text(buffer, read);
  const size_t at = text.find(kHolderPrefix);
  if (at == std::string::npos) return u"";
  const size_t from = at + sizeof(kHolderPrefix) - 1;
  return Utf8ToUtf16(text.substr(from, text.find('\n', from) - from));
}

// Who this process is, as the marker tells another that finds it claimed.
std::string HolderLine(char16_t driveLetter) {
  std::string line = "process " + std::to_string(GetCurrentProcessId());
  if (driveLetter != 0) {
    line += ", drive " + Utf16ToUtf8(std::u16string(1, driveLetter)) + " at " +
            Utf16ToUtf8(DokanMountFolder(driveLetter));
  }
  return line;
}

// Whether `folder` may be emptied now: this process claims it, or no
// process does (checked by taking the lock for a moment).
bool MayEmpty(const std::u16string& folder) {
  CacheClaim& claim = Claim();
  std::lock_guard<std::mutex> lock(claim.mutex);
  if (claim.marker != INVALID_HANDLE_VALUE && claim.folder == folder) {
    return true;
  }
  HANDLE probe = LockMarker(folder);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  return true;
}

}  // namespace

bool PrepareEngine() {
  ImageExtensions().Fill();
  MountSession& session = Session();
  if (session.internetSession == nullptr) {
    session.internetSession =
        InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  }
  return session.internetSession != nullptr;
}

bool AdoptCacheFolder(const std::u16string& folder, std::u16string* error) {
  const std::u16string path = Normalized(folder);
  if (path.empty() || path[0] != u'/') {
    return Refuse(error, u"캐쉬 폴더는 절대 경로로 지정하시기 바랍니다.", path);
  }
  if (path.size() > kMaxCacheFolderLength) {
    return Refuse(error,
                  u"캐쉬 폴더의 경로가 너무 깁니다. 더 짧은 경로를 "
                  u"지정하시기 바랍니다.",
                  path);
  }
  CreateFolders(path);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // The user sees this text as written; the front ends' tests match it
    // word for word.
    return Refuse(error,
                  u"Quelta Tessory 캐쉬 폴더 생성에 실패하였습니다.\n지정된 "
                  u"경로에 폴더가 존재하는 확인하시기 바랍니다.",
                  path);
  }
  if (!HasMarker(path)) {
    // Only an empty folder may become the cache: its contents are deleted
    // at every start and unmount.
    std::vector<std::u16string> names;
    if (!ListFolderNames(path.c_str(), &names)) {
      return Refuse(error, u"캐쉬 폴더를 읽을 수 없습니다.", path);
    }
    if (!names.empty()) {
      return Refuse(error,
                    u"이 폴더에는 다른 파일이 있어 캐쉬 폴더로 쓸 수 "
                    u"없습니다. 빈 폴더를 지정하시기 바랍니다. 폴더의 "
                    u"내용은 지워지지 않았습니다.",
                    path);
    }
    if (!WriteMarker(path)) {
      return Refuse(error, u"캐쉬 폴더에 쓸 수 없습니다.", path);
    }
  }
  Session().cacheFolder = path;
  return true;
}

std::u16string DefaultCacheFolder() {
  char16_t base[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0,
                       base) != S_OK) {
    return u"";
  }
  return Normalized(std::u16string(Terminated(base, MAX_PATH)) +
                    u"/Tessory_Cache");
}

// The read cache starts empty with each session, in the folder that goes
// with the cache folder; a cache folder not adopted leaves it off.
void ResetReadDisk() {
  const std::u16string folder = Session().cacheFolder;
  const bool adopted = !folder.empty() && HasMarker(folder);
  ReadDisk().Reset(adopted ? ReadCacheFolderOf(folder) : u"",
                   Session().readCacheBytes);
}

void WipeCacheFolder(bool /*silent: nothing is displayed here either way*/) {
  const std::u16string folder = Session().cacheFolder;
  if (!folder.empty() && HasMarker(folder) && !MayEmpty(folder)) {
    // Another process's mount works in it: its folder, and the read
    // cache's beside it, are not this process's to empty.
    ReadDisk().Reset(u"", 0);
    return;
  }
  ResetReadDisk();
  if (folder.empty() || !HasMarker(folder)) return;
  // The marker stays in place throughout, so a wipe cut short never leaves
  // an unmarked folder with files in it (which would then be refused).
  DeleteFolderContents(folder.c_str(), kMarkerName);
}

bool ClaimCacheFolder(char16_t driveLetter, std::u16string* error) {
  const std::u16string folder = Session().cacheFolder;
  {
    CacheClaim& claim = Claim();
    std::lock_guard<std::mutex> lock(claim.mutex);
    if (claim.marker == INVALID_HANDLE_VALUE || claim.folder != folder) {
      HANDLE marker = LockMarker(folder);
      if (marker == INVALID_HANDLE_VALUE) {
        const std::u16string holder = HolderNamedIn(folder);
        return Refuse(error,
                      u"캐쉬 폴더를 다른 연결이 사용 중입니다" +
                          (holder.empty() ? u"." : u" (" + holder + u").") +
                          u" 다른 캐쉬 폴더를 지정하시기 바랍니다.",
                      folder);
      }
      if (claim.marker != INVALID_HANDLE_VALUE) CloseHandle(claim.marker);
      claim.marker = marker;
      claim.folder = folder;
    }
    RewriteMarker(claim.marker, HolderLine(driveLetter));
  }
  return true;
}

void ReleaseCacheFolder() {
  CacheClaim& claim = Claim();
  std::lock_guard<std::mutex> lock(claim.mutex);
  if (claim.marker == INVALID_HANDLE_VALUE) return;
  RewriteMarker(claim.marker, "");
  CloseHandle(claim.marker);
  claim.marker = INVALID_HANDLE_VALUE;
  claim.folder.clear();
}

void ResetForConnection() {
  StopResendingKept();
  {
    std::lock_guard<std::recursive_mutex> lock(table::Table().tableLock);
    table::EmptyTable();
  }
  Directories().Clear();
  ForgetNasLookupSupport();
  ReadChunks().ClearAll();
  ResetReadDisk();
  // What this drive made on the NAS before may have changed since.
  ForgetMadeEmptyUnder(u"/");
  ForgetAskedModes();
  FtpForgetServerFacts();
  // Logins of an earlier connection never serve this one.
  Connections().Empty();
  ForgetNasAnswers();
}

void AdoptFirstLogin(HINTERNET login) {
  Connections().Adopt(login);
  if (Session().internetSession == nullptr) return;
  // On the adopted login: the pool hands out its idle connections first.
  ListFolder(u"/", nullptr, nullptr);
}

void ClearAfterUnmount() {
  StopResendingKept();
  // The closes' background uploads first (the front end may cut the wait
  // short: what is left stays kept for the next connect), then the changes
  // of handles still open.
  DrainBackgroundUploads();
  UploadUnsentAtUnmount();
  // New names still open with nothing written are files all the same.
  PutCreatedUnsentOnNas(u"/");
  std::lock_guard<std::recursive_mutex> lock(table::Table().tableLock);
  TableRequest clear;
  CallTable(kClearAll, clear);
  WipeCacheFolder(false);
  ReleaseCacheFolder();  // emptied: the next mount may have it
}

}  // namespace tessory
