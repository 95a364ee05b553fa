// DokanMain: mounts a drive letter's folder with libfuse and serves the
// callback table there until the folder is unmounted.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dokan/dokan.h"
#include "platform/dokan/fuse_api.h"
#include "platform/dokan/mount_context.h"
#include "platform/dokan/mount_folders.h"
#include "platform/dokan/mount_table.h"
#include "platform/dokan/names.h"
#include "platform/dokan/operations.h"
#include "platform/dokan/session_loop.h"
#include "platform/win32/text.h"

namespace tessory::drive_host {

namespace {

// Used when the options ask for the host's default number of workers.
constexpr int kDefaultThreads = 10;

class FuseArguments final {
 public:
  FuseArguments() { fuse_opt_add_arg(&args_, "tessory"); }
  ~FuseArguments() { fuse_opt_free_args(&args_); }
  FuseArguments(const FuseArguments&) = delete;
  FuseArguments& operator=(const FuseArguments&) = delete;

  void Add(const std::string& argument) {
    fuse_opt_add_arg(&args_, argument.c_str());
  }
  fuse_args* get() { return &args_; }

 private:
  fuse_args args_ = FUSE_ARGS_INIT(0, nullptr);
};

// The reason of the last failed mount of this thread (DokanLastMountFailure).
thread_local std::string lastMountFailure;

int Fail(int code, char letter, const std::string& folder,
         const std::string& reason) {
  lastMountFailure = reason;
  std::fprintf(stderr, "drive host: cannot mount drive %c at %s: %s\n", letter,
               folder.c_str(), reason.c_str());
  return code;
}

// The file-system name the callbacks report, reduced to the characters a
// mount option and the mount table carry unchanged.
std::string FileSystemName(const MountContext& mount) {
  WCHAR volumeName[MAX_PATH + 1] = {};
  WCHAR fileSystemName[MAX_PATH + 1] = {};
  DWORD serial = 0;
  DWORD maximumComponentLength = 0;
  DWORD flags = 0;
  std::string name;
  if (mount.operations->GetVolumeInformation != nullptr) {
    DOKAN_FILE_INFO info{};
    info.DokanOptions = mount.options;
    info.ProcessId = static_cast<ULONG>(getpid());
    if (mount.operations->GetVolumeInformation(
            volumeName, MAX_PATH + 1, &serial, &maximumComponentLength, &flags,
            fileSystemName, MAX_PATH + 1, &info) == 0) {
      name = Utf16ToUtf8(Terminated(fileSystemName, MAX_PATH + 1));
    }
  }
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                       c == '.';
    if (!plain) c = '_';
  }
  return name.empty() ? "tessory" : name;
}

FILETIME Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return FileTimeFromTimespec(now);
}

}  // namespace

}  // namespace tessory::drive_host

std::string DokanLastMountFailure() {
  return tessory::drive_host::lastMountFailure;
}

int DokanMain(PDOKAN_OPTIONS options, PDOKAN_OPERATIONS operations) {
  using namespace tessory::drive_host;
  lastMountFailure.clear();
  if (options == nullptr || operations == nullptr) {
    std::fprintf(stderr, "drive host: no options or no callback table\n");
    return DOKAN_ERROR;
  }
  const WCHAR letter = DriveLetterFromMountPoint(options->MountPoint);
  if (letter == 0) {
    std::fprintf(stderr, "drive host: the mount point names no drive letter\n");
    return DOKAN_DRIVE_LETTER_ERROR;
  }
  const char shown = static_cast<char>(letter);
  // Asked before the folder is touched: the folder of a process that died
  // while mounted cannot even be looked at.
  if (const std::string existing = CanonicalMountFolderOf(letter);
      !existing.empty() && TopMountAt(ReadMountTable(), existing)) {
    return Fail(DOKAN_DRIVE_LETTER_ERROR, shown, existing,
                "the folder is already a mount point");
  }
  if (const int error = MakeMountFolder(letter); error != 0) {
    return Fail(DOKAN_MOUNT_ERROR, shown, MountFolderOf(letter),
                std::string("the folder cannot be made: ") + strerror(error));
  }
  const std::string folder = CanonicalMountFolderOf(letter);
  if (folder.empty()) {
    return Fail(DOKAN_MOUNT_ERROR, shown, MountFolderOf(letter),
                "the mount root cannot be resolved");
  }
  if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
    return Fail(DOKAN_MOUNT_ERROR, shown, folder,
                std::string("the folder is not usable: ") + strerror(errno));
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    return Fail(DOKAN_MOUNT_ERROR, shown, folder,
                std::string("/dev/fuse is not available: ") + strerror(errno));
  }

  MountContext mount;
  mount.options = options;
  mount.operations = operations;
  mount.owner = Owner{getuid(), getgid()};
  mount.mountTime = Now();

  const std::string fileSystemName = FileSystemName(mount);
  FuseArguments arguments;
  // No allow_other: the drive is the mounting user's only. The kernel
  // checks access against the modes the host reports.
  arguments.Add("-o");
  arguments.Add("fsname=" + fileSystemName + ",subtype=" + fileSystemName +
                ",default_permissions");
  // TESSORY_DEBUG=fuse: every request the kernel makes, with its path.
  const char* debug = getenv("TESSORY_DEBUG");
  if ((options->Options & DOKAN_OPTION_DEBUG) ||
      (debug != nullptr && strstr(debug, "fuse") != nullptr)) {
    arguments.Add("-d");
  }

  fuse* session = fuse_new(arguments.get(), &HostOperations(),
                           sizeof(fuse_operations), &mount);
  if (session == nullptr) {
    return Fail(DOKAN_MOUNT_ERROR, shown, folder,
                "libfuse refused the options");
  }
  if (fuse_mount(session, folder.c_str()) != 0) {
    fuse_destroy(session);
    return Fail(DOKAN_MOUNT_ERROR, shown, folder,
                "the kernel refused the mount");
  }
  const auto mounted = TopMountAt(ReadMountTable(), folder);
  if (!mounted) {
    fuse_unmount(session);
    fuse_destroy(session);
    return Fail(DOKAN_MOUNT_ERROR, shown, folder,
                "the mount does not show in the mount table");
  }

  const int threads =
      options->ThreadCount != 0 ? options->ThreadCount : kDefaultThreads;
  // The Unmount callback runs once the requests have finished, or earlier,
  // after a grace, while some still run: it may end what holds them (a NAS
  // that never finishes its answer), so that the process can end.
  // Called again while requests still run; the engine's Unmount is made
  // for that.
  bool unmountCalled = false;
  auto unmountCallback = [options, operations, &unmountCalled] {
    unmountCalled = true;
    if (operations->Unmount == nullptr) return;
    DOKAN_FILE_INFO info{};
    info.DokanOptions = options;
    info.ProcessId = static_cast<ULONG>(getpid());
    operations->Unmount(&info);
  };
  const bool served = ServeUntilUnmounted(fuse_get_session(session), threads,
                                          mounted->device, unmountCallback);

  // An ordinary unmount has already taken the mount away; anything else
  // (a failed read of requests, a connection aborted) leaves it, and it is
  // taken away here. Either way requests on files still open on the drive
  // fail from now on.
  const bool unmounted = !HasDevice(ReadMountTable(), mounted->device);
  if (unmounted) {
    ReleaseUnmountedSession(session, mounted->device);
  } else {
    fuse_unmount(session);
  }
  if (!unmountCalled) unmountCallback();
  fuse_destroy(session);
  const size_t leftover = mount.handles.Clear();
  if (leftover != 0 && (options->Options & DOKAN_OPTION_STDERR)) {
    std::fprintf(stderr, "drive host: %zu handles were open at the unmount\n",
                 leftover);
  }
  if (!unmounted || !served) {
    std::fprintf(stderr,
                 "drive host: drive %c at %s ended without an unmount\n", shown,
                 folder.c_str());
    return DOKAN_ERROR;
  }
  return DOKAN_SUCCESS;
}
