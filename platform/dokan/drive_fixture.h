// Test support for the drive host: a callback table that serves a local
// folder, a recorder of the calls it receives, and a drive mounted for the
// length of a test. Built into the test binary only (drive_fixture_test.cc).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dokan/dokan.h"

namespace tessory::drive_host::testing {

// One callback call as it arrived.
struct RecordedCall {
  std::string operation;  // the callback's member name, e.g. "CreateFile"
  std::u16string name;
  std::u16string newName;  // MoveFile
  DWORD desiredAccess = 0;
  DWORD shareMode = 0;
  DWORD creationDisposition = 0;
  BOOL replaceExisting = FALSE;
  LONGLONG length = 0;        // SetEndOfFile
  DWORD attributes = 0;       // SetFileAttributes
  DWORD mode = 0;             // SetFileSecurity: the record's mode
  bool hasWriteTime = false;  // SetFileTime
  FILETIME writeTime{};
  ULONG processId = 0;
  UCHAR isDirectory = 0;
  UCHAR deleteOnClose = 0;
};

// Collects calls from the drive's worker threads.
class Recorder final {
 public:
  void Add(RecordedCall call);
  std::vector<RecordedCall> Calls() const;
  void Clear();
  // Waits until `done` holds for the calls recorded so far, or 10 s pass.
  // The host ends a handle (Cleanup, CloseFile) after the process closed it,
  // so a test waits for the end of a sequence instead of assuming it.
  bool WaitFor(bool (*done)(const std::vector<RecordedCall>&, const void*),
               const void* argument) const;

 private:
  mutable std::mutex mutex_;  // guards calls_; a leaf lock
  mutable std::condition_variable changed_;
  std::vector<RecordedCall> calls_;
};

// The state a test table reaches through DOKAN_OPTIONS::GlobalContext.
struct LocalDrive {
  std::string root;              // the folder the drive serves
  Recorder* recorder = nullptr;  // set: every call is recorded
  // Set: ReadFile of a name ending in "wait" returns only once this many
  // such reads are running at the same time (or after 10 s, failing).
  int concurrentReadsNeeded = 0;
  std::mutex gateMutex;  // guards readersInside; a leaf lock
  std::condition_variable gateChanged;
  int readersInside = 0;
  // Set: like the drive's own callbacks, CreateFile knows only the names
  // of folders that FindFiles has listed (and the root); others are not
  // found.
  bool onlyListedNames = false;
  std::mutex listedMutex;  // guards listed; a leaf lock
  std::vector<std::u16string> listed;
  bool unmountCalled = false;
};

// The callbacks over LocalDrive::root: CreateFile opens the local name and
// keeps its descriptor in Context, FindFiles lists the folder (including
// "." and "..", as an FTP listing may), DeleteFile and DeleteDirectory only
// agree and Cleanup removes (a folder with everything in it), as the
// drive's own callbacks do.
DOKAN_OPERATIONS LocalFolderOperations();

// A drive mounted by DokanMain on a thread of its own, for one test. The
// destructor unmounts it (if still mounted) and waits for DokanMain, so a
// failing test leaves no mount behind.
class MountedDrive final {
 public:
  // Mounts `drive` at the folder of `letter` under `mountRoot`.
  MountedDrive(const std::string& mountRoot, LocalDrive* drive,
               WCHAR letter = u'X');
  ~MountedDrive();
  MountedDrive(const MountedDrive&) = delete;
  MountedDrive& operator=(const MountedDrive&) = delete;

  // True once the folder is a mount point that answers.
  bool mounted() const { return mounted_; }
  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& relative) const {
    return folder_ + "/" + relative;
  }
  // Waits for DokanMain to return (after an unmount from anywhere) and
  // gives its result.
  int WaitForEnd();
  // DokanMain's stderr is not captured; this is what it returned, once
  // ended.
  std::optional<int> result() const;

 private:
  DOKAN_OPERATIONS operations_;
  DOKAN_OPTIONS options_{};
  std::u16string mountPoint_;
  WCHAR letter_;
  std::string folder_;
  bool mounted_ = false;
  mutable std::mutex mutex_;  // guards result_; a leaf lock
  std::condition_variable ended_;
  std::optional<int> result_;
  std::thread thread_;
};

// Runs `command` with sh; returns its standard output. *status gets the
// exit status when given.
std::string Shell(const std::string& command, int* status = nullptr);

}  // namespace tessory::drive_host::testing
