// The implementation of drive_fixture.h. Named *_test.cc so that it is
// built into the test binary only; it holds no tests itself.
#include "platform/dokan/drive_fixture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"

namespace tessory::drive_host::testing {

namespace {

// One bound for every wait here: the read gate, Recorder::WaitFor, the mount poll in
// MountedDrive's constructor and WaitForEnd. A wait that reaches it gives up rather than hanging
// the test.
constexpr auto kPatience = std::chrono::seconds(10);

// GlobalContext holds the LocalDrive pointer that MountedDrive's constructor stores. Every
// callback reaches its shared state through it.
LocalDrive& Drive(PDOKAN_FILE_INFO info) {
  return *reinterpret_cast<LocalDrive*>(info->DokanOptions->GlobalContext);
}

// Flags come from info as they are at the time of the call. CreateFile records before it sets
// IsDirectory, so its record shows the flag it arrived with. Each callback records before doing
// any work, so failing calls are recorded too.
void Record(PDOKAN_FILE_INFO info, RecordedCall call) {
  LocalDrive& drive = Drive(info);
  if (drive.recorder == nullptr) return;
  call.processId = info->ProcessId;
  call.isDirectory = info->IsDirectory;
  call.deleteOnClose = info->DeleteOnClose;
  drive.recorder->Add(std::move(call));
}

// A null name leaves name empty.
RecordedCall Call(const char* operation, LPCWSTR name) {
  RecordedCall call;
  call.operation = operation;
  if (name != nullptr) call.name = name;
  return call;
}

// Drive names start with a backslash, so they append directly to root. For example, root "/tmp/r"
// and name "\a\b" give "/tmp/r/a/b", and the root name "\" gives "/tmp/r/".
std::string LocalPath(PDOKAN_FILE_INFO info, LPCWSTR name) {
  std::string relative = Utf16ToUtf8(name);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return Drive(info).root + relative;
}

// Callbacks report failure as a negative error code. Here errno is mapped through ErrorFromErrno
// and then negated.
int LastError() { return -static_cast<int>(ErrorFromErrno(errno)); }

// Context stores the descriptor plus one, so 0 means no descriptor even though fd 0 is valid. For
// example, fd 0 is kept as 1.
int Fd(PDOKAN_FILE_INFO info) { return static_cast<int>(info->Context) - 1; }

void KeepFd(PDOKAN_FILE_INFO info, int fd) {
  info->Context = static_cast<ULONG64>(fd + 1);
}

// FILETIME counts 100 ns ticks from 1601, and the constant is the number of seconds from 1601 to
// the Unix epoch. For example, tv_sec 0 and tv_nsec 0 give 116444736000000000 ticks, split into
// low and high 32-bit words.
FILETIME ToFileTime(const timespec& time) {
  const uint64_t ticks =
      (static_cast<uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull +
      static_cast<uint64_t>(time.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// This is the inverse of ToFileTime; the nanoseconds come back rounded down to whole 100 ns ticks.
timespec ToTimespec(const FILETIME& time) {
  const uint64_t ticks =
      (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return timespec{static_cast<time_t>(ticks / 10000000ull) - 11644473600ll,
                  static_cast<long>(ticks % 10000000ull) * 100};
}

// A file counts as read-only only when no write bit is set at all, so 0444 is read-only and 0644
// is not. NORMAL is reported only when no other attribute applies.
DWORD AttributesOf(const struct stat& st) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// The parent folder is everything before the last backslash, and a backslash at position 0 means
// the root. For example, "\a\b.txt" gives "\a", while "\x" gives "\".
bool FolderListed(LocalDrive& drive, std::u16string_view name) {
  const size_t last = name.rfind(u'\\');
  const std::u16string folder(last == 0 ? u"\\" : name.substr(0, last));
  std::lock_guard<std::mutex> lock(drive.listedMutex);
  for (const std::u16string& listed : drive.listed) {
    if (listed == folder) return true;
  }
  return false;
}

int CreateFile(LPCWSTR name, DWORD access, DWORD share, DWORD disposition,
               DWORD, PDOKAN_FILE_INFO info) {
  RecordedCall call = Call("CreateFile", name);
  call.desiredAccess = access;
  call.shareMode = share;
  call.creationDisposition = disposition;
  Record(info, call);
  LocalDrive& drive = Drive(info);
  // The root is always known. Any other name is found only if FindFiles has already listed its
  // parent folder.
  if (drive.onlyListedNames && std::u16string_view(name) != u"\\" &&
      !FolderListed(drive, name)) {
    return -static_cast<int>(ERROR_FILE_NOT_FOUND);
  }
  const std::string path = LocalPath(info, name);
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  // These two dispositions may create the file. When the name already existed, the call answers
  // with the positive ERROR_ALREADY_EXISTS instead of 0.
  const bool opensExisting =
      disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // A folder is always opened read-only as a directory, whatever access was asked. Only CREATE_NEW
  // refuses it, because the name already exists.
  if (exists && S_ISDIR(st.st_mode)) {
    if (disposition == CREATE_NEW) return -static_cast<int>(ERROR_FILE_EXISTS);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    KeepFd(info, fd);
    info->IsDirectory = 1;
    return opensExisting ? static_cast<int>(ERROR_ALREADY_EXISTS) : 0;
  }
  // Write access opens the file read-write. Every other request opens it read-only.
  int openFlags =
      (access & (GENERIC_WRITE | FILE_WRITE_DATA)) ? O_RDWR : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW:
      openFlags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      openFlags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_ALWAYS:
      openFlags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      openFlags |= O_TRUNC;
      break;
    // OPEN_EXISTING and unknown dispositions add no flags, so open fails on a missing file.
    default:
      break;
  }
  // The 0644 mode applies only when O_CREAT actually creates the file. CREATE_NEW on an existing
  // file fails here through O_EXCL.
  const int fd = open(path.c_str(), openFlags | O_CLOEXEC, 0644);
  if (fd < 0) return LastError();
  KeepFd(info, fd);
  return exists && opensExisting ? static_cast<int>(ERROR_ALREADY_EXISTS) : 0;
}

int OpenDirectory(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Record(info, Call("OpenDirectory", name));
  const int fd =
      open(LocalPath(info, name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  KeepFd(info, fd);
  return 0;
}

int CreateDirectory(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Record(info, Call("CreateDirectory", name));
  if (mkdir(LocalPath(info, name).c_str(), 0755) != 0) return LastError();
  return 0;
}

int Cleanup(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Record(info, Call("Cleanup", name));
  // Deletion happens only here, for a handle marked DeleteOnClose; DeleteFile and DeleteDirectory
  // merely agree to it.
  if (!info->DeleteOnClose) return 0;
  const std::string path = LocalPath(info, name);
  if (info->IsDirectory) {
    // A whole tree, as the drive's own Cleanup deletes a folder on the NAS.
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return error ? -static_cast<int>(ErrorFromErrno(error.value())) : 0;
  }
  return unlink(path.c_str()) == 0 ? 0 : LastError();
}

int CloseFile(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Record(info, Call("CloseFile", name));
  // Resetting Context to 0 means a repeated CloseFile on the same info does not close the
  // descriptor a second time.
  if (info->Context != 0) close(Fd(info));
  info->Context = 0;
  return 0;
}

// The "wait" names of the concurrency test: returns once enough readers are
// inside at the same time.
bool PassGate(LocalDrive& drive) {
  std::unique_lock<std::mutex> lock(drive.gateMutex);
  // readersInside only ever grows. Once the count is reached, every later "wait" read passes at
  // once. For example, with 2 needed, the first reader waits until the second one's increment and
  // notify_all wake it.
  ++drive.readersInside;
  drive.gateChanged.notify_all();
  // Returns false when the count was not reached within kPatience.
  return drive.gateChanged.wait_for(lock, kPatience, [&drive] {
    return drive.readersInside >= drive.concurrentReadsNeeded;
  });
}

int ReadFile(LPCWSTR name, LPVOID buffer, DWORD length, LPDWORD read,
             LONGLONG offset, PDOKAN_FILE_INFO info) {
  Record(info, Call("ReadFile", name));
  LocalDrive& drive = Drive(info);
  const std::u16string_view view(name);
  // The gate applies only when concurrentReadsNeeded is set and the name ends in "wait". A read
  // that fails to pass the gate fails with -1.
  if (drive.concurrentReadsNeeded > 0 && view.size() >= 4 &&
      view.substr(view.size() - 4) == u"wait" && !PassGate(drive)) {
    return -1;
  }
  // pread may return fewer bytes than asked, and returns 0 at the end of the file. Either count is
  // passed on as it is.
  const ssize_t n = pread(Fd(info), buffer, length, offset);
  if (n < 0) return LastError();
  *read = static_cast<DWORD>(n);
  return 0;
}

int WriteFile(LPCWSTR name, LPCVOID buffer, DWORD length, LPDWORD written,
              LONGLONG offset, PDOKAN_FILE_INFO info) {
  Record(info, Call("WriteFile", name));
  const ssize_t n = pwrite(Fd(info), buffer, length, offset);
  if (n < 0) return LastError();
  *written = static_cast<DWORD>(n);
  return 0;
}

int FlushFileBuffers(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Record(info, Call("FlushFileBuffers", name));
  return 0;
}

int GetFileInformation(LPCWSTR name, LPBY_HANDLE_FILE_INFORMATION out,
                       PDOKAN_FILE_INFO info) {
  Record(info, Call("GetFileInformation", name));
  struct stat st;
  // An open handle is described by its descriptor; a name without one is described by a stat of
  // its path.
  const int result = info->Context != 0
                         ? fstat(Fd(info), &st)
                         : stat(LocalPath(info, name).c_str(), &st);
  if (result != 0) return LastError();
  out->dwFileAttributes = AttributesOf(st);
  // stat offers no creation time here, so the write time stands in for it.
  out->ftCreationTime = ToFileTime(st.st_mtim);
  out->ftLastAccessTime = ToFileTime(st.st_atim);
  out->ftLastWriteTime = ToFileTime(st.st_mtim);
  // The size is split into two 32-bit halves. For example, 5 GiB (0x140000000) gives a high part
  // of 1 and a low part of 0x40000000.
  out->nFileSizeHigh =
      static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  out->nFileSizeLow = static_cast<DWORD>(st.st_size);
  out->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  return 0;
}

int FindFiles(LPCWSTR name, PFillFindData fill, PDOKAN_FILE_INFO info) {
  Record(info, Call("FindFiles", name));
  const std::string path = LocalPath(info, name);
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return LastError();
  // readdir also yields "." and "..", which are passed on like any other entry.
  while (dirent* entry = readdir(folder)) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW describes a link itself rather than its target. An entry that cannot be
    // examined is silently left out.
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = AttributesOf(st);
    data.ftCreationTime = ToFileTime(st.st_mtim);
    data.ftLastAccessTime = ToFileTime(st.st_atim);
    data.ftLastWriteTime = ToFileTime(st.st_mtim);
    data.nFileSizeHigh =
        static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    data.nFileSizeLow = static_cast<DWORD>(st.st_size);
    // Names longer than MAX_PATH are cut to fit cFileName.
    CopyBounded(Utf8ToUtf16(entry->d_name), data.cFileName, MAX_PATH);
    fill(&data, info);
  }
  closedir(folder);
  LocalDrive& drive = Drive(info);
  std::lock_guard<std::mutex> lock(drive.listedMutex);
  // The folder is remembered only after a successful listing, which lets CreateFile find its
  // children under onlyListedNames. A folder listed twice is stored twice.
  drive.listed.push_back(name);
  return 0;
}

int SetFileAttributes(LPCWSTR name, DWORD attributes, PDOKAN_FILE_INFO info) {
  RecordedCall call = Call("SetFileAttributes", name);
  call.attributes = attributes;
  Record(info, call);
  const std::string path = LocalPath(info, name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return LastError();
  // Read-only clears every write bit, and anything else adds the owner's write bit. For example,
  // 0644 becomes 0444, and 0444 becomes 0644 again.
  const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY)
                          ? (st.st_mode & 07555)
                          : (st.st_mode | 0200);
  return chmod(path.c_str(), mode) == 0 ? 0 : LastError();
}

int SetFileTime(LPCWSTR name, const FILETIME*, const FILETIME* access,
                const FILETIME* write, PDOKAN_FILE_INFO info) {
  RecordedCall call = Call("SetFileTime", name);
  call.hasWriteTime = write != nullptr;
  if (write != nullptr) call.writeTime = *write;
  Record(info, call);
  // UTIME_OMIT leaves a time unchanged when its pointer is null. The creation time is ignored,
  // because there is nowhere to store it.
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (access != nullptr) times[0] = ToTimespec(*access);
  if (write != nullptr) times[1] = ToTimespec(*write);
  return utimensat(AT_FDCWD, LocalPath(info, name).c_str(), times, 0) == 0
             ? 0
             : LastError();
}

int DeleteFile(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Record(info, Call("DeleteFile", name));
  return 0;
}

int DeleteDirectory(LPCWSTR name, PDOKAN_FILE_INFO info) {
  Record(info, Call("DeleteDirectory", name));
  return 0;
}

int MoveFile(LPCWSTR oldName, LPCWSTR newName, BOOL replace,
             PDOKAN_FILE_INFO info) {
  RecordedCall call = Call("MoveFile", oldName);
  call.newName = newName;
  call.replaceExisting = replace;
  Record(info, call);
  const std::string from = LocalPath(info, oldName);
  const std::string to = LocalPath(info, newName);
  // Without replace, RENAME_NOREPLACE makes the move fail if the new name already exists.
  const int moved = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                              replace ? 0 : RENAME_NOREPLACE);
  return moved == 0 ? 0 : LastError();
}

int SetEndOfFile(LPCWSTR name, LONGLONG length, PDOKAN_FILE_INFO info) {
  RecordedCall call = Call("SetEndOfFile", name);
  call.length = length;
  Record(info, call);
  // ftruncate both shortens and extends the file through the handle's descriptor.
  return ftruncate(Fd(info), length) == 0 ? 0 : LastError();
}

// SetAllocationSize, LockFile and UnlockFile succeed without doing anything.
int Accept(LPCWSTR, LONGLONG, PDOKAN_FILE_INFO) { return 0; }
int AcceptRange(LPCWSTR, LONGLONG, LONGLONG, PDOKAN_FILE_INFO) { return 0; }

int GetDiskFreeSpace(PULONGLONG freeForCaller, PULONGLONG total,
                     PULONGLONG totalFree, PDOKAN_FILE_INFO info) {
  struct statvfs st;
  // The sizes are those of the filesystem that holds root, each block count multiplied by the
  // fragment size.
  if (statvfs(Drive(info).root.c_str(), &st) != 0) return LastError();
  *freeForCaller = static_cast<ULONGLONG>(st.f_bavail) * st.f_frsize;
  *total = static_cast<ULONGLONG>(st.f_blocks) * st.f_frsize;
  *totalFree = static_cast<ULONGLONG>(st.f_bfree) * st.f_frsize;
  return 0;
}

int GetVolumeInformation(LPWSTR volumeName, DWORD volumeNameSize,
                         LPDWORD serial, LPDWORD maximumComponentLength,
                         LPDWORD flags, LPWSTR fileSystemName,
                         DWORD fileSystemNameSize, PDOKAN_FILE_INFO) {
  // Each string is bounded by the size the caller gives.
  CopyBounded(u"Local Test", volumeName, volumeNameSize);
  CopyBounded(u"LOCALTEST", fileSystemName, fileSystemNameSize);
  *serial = 0x1234;
  *maximumComponentLength = 255;
  *flags = 0x3;
  return 0;
}

int Unmount(PDOKAN_FILE_INFO info) {
  Drive(info).unmountCalled = true;
  return 0;
}

// Every GetFileSecurity call fails.
int NoSecurity(LPCWSTR, ULONG*, void*, ULONG, PULONG, PDOKAN_FILE_INFO) {
  return -1;
}
// Records the mode a chmod hands over; the local file's mode is left to
// SetFileAttributes, as the drive leaves its cache copies'.
int SetSecurity(LPCWSTR name, ULONG* asked, void* descriptor, ULONG length,
                PDOKAN_FILE_INFO info) {
  RecordedCall call = Call("SetFileSecurity", name);
  // The mode is read only from a descriptor at least as large as PosixFileSecurity. Otherwise the
  // record keeps mode 0.
  if (asked != nullptr && descriptor != nullptr &&
      length >= sizeof(PosixFileSecurity)) {
    call.mode = static_cast<const PosixFileSecurity*>(descriptor)->mode;
  }
  Record(info, call);
  return 0;
}

}  // namespace

void Recorder::Add(RecordedCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
  // Waking every waiter lets each WaitFor recheck its condition against the new call.
  changed_.notify_all();
}

std::vector<RecordedCall> Recorder::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so a test can inspect the calls without holding the lock.
  return calls_;
}

// Clear does not notify, so a waiter sees the emptied list only when the next Add arrives.
void Recorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

bool Recorder::WaitFor(bool (*done)(const std::vector<RecordedCall>&,
                                    const void*),
                       const void* argument) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // done runs while the mutex is held, so it must not call back into this Recorder. Returns true
  // if done held, or false after kPatience.
  return changed_.wait_for(lock, kPatience,
                           [&] { return done(calls_, argument); });
}

DOKAN_OPERATIONS LocalFolderOperations() {
  // Value-initialization leaves every member that is not assigned below null.
  DOKAN_OPERATIONS operations{};
  operations.CreateFile = CreateFile;
  operations.OpenDirectory = OpenDirectory;
  operations.CreateDirectory = CreateDirectory;
  operations.Cleanup = Cleanup;
  operations.CloseFile = CloseFile;
  operations.ReadFile = ReadFile;
  operations.WriteFile = WriteFile;
  operations.FlushFileBuffers = FlushFileBuffers;
  operations.GetFileInformation = GetFileInformation;
  operations.FindFiles = FindFiles;
  operations.FindFilesWithPattern = nullptr;
  operations.SetFileAttributes = SetFileAttributes;
  operations.SetFileTime = SetFileTime;
  operations.DeleteFile = DeleteFile;
  operations.DeleteDirectory = DeleteDirectory;
  operations.MoveFile = MoveFile;
  operations.SetEndOfFile = SetEndOfFile;
  operations.SetAllocationSize = Accept;
  operations.LockFile = AcceptRange;
  operations.UnlockFile = AcceptRange;
  operations.GetDiskFreeSpace = GetDiskFreeSpace;
  operations.GetVolumeInformation = GetVolumeInformation;
  operations.Unmount = Unmount;
  operations.GetFileSecurity = NoSecurity;
  operations.SetFileSecurity = SetSecurity;
  return operations;
}

MountedDrive::MountedDrive(const std::string& mountRoot, LocalDrive* drive,
                           WCHAR letter)
    : operations_(LocalFolderOperations()), letter_(letter) {
  DokanSetMountRoot(Utf8ToUtf16(mountRoot).c_str());
  folder_ = Utf16ToUtf8(DokanMountFolder(letter));
  mountPoint_ = std::u16string(1, letter) + u":\\";
  options_.Version = 600;
  options_.ThreadCount = 0;
  options_.Options = DOKAN_OPTION_KEEP_ALIVE;
  options_.GlobalContext = reinterpret_cast<ULONG64>(drive);
  options_.MountPoint = mountPoint_.c_str();
  // The thread stores DokanMain's result under the mutex and wakes WaitForEnd. The lambda captures
  // this, so the object must outlive the thread, which the destructor's join ensures.
  thread_ = std::thread([this] {
    const int result = DokanMain(&options_, &operations_);
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
    ended_.notify_all();
  });
  // The constructor polls every 5 ms for up to kPatience. If DokanMain returns first, the mount
  // failed and mounted_ stays false; if the deadline passes, mounted_ also stays false.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (result().has_value()) return;
    if (DokanIsDriveInUse(letter)) {
      // Answers once the kernel's first request has been served.
      struct stat st;
      mounted_ = stat(folder_.c_str(), &st) == 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

MountedDrive::~MountedDrive() {
  // Unmounting is needed only while DokanMain is still running. join then waits for it to return.
  if (!result().has_value()) DokanUnmount(letter_);
  thread_.join();
}

int MountedDrive::WaitForEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ended_.wait_for(lock, kPatience,
                       [this] { return result_.has_value(); })) {
    return 1;  // not a DokanMain result: it did not return
  }
  return *result_;
}

std::optional<int> MountedDrive::result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

std::string Shell(const std::string& command, int* status) {
  // Only standard output is read through the pipe; standard error is not captured.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return "";
  }
  std::string output;
  char buffer[4096];
  size_t n;
  // Reads until the end of the output, which arrives once the command closes its output.
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    output.append(buffer, n);
  }
  const int code = pclose(pipe);
  // The status is -1 when the command did not exit normally, for example when a signal ended it,
  // and also when popen failed.
  if (status != nullptr) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return output;
}

}  // namespace tessory::drive_host::testing
