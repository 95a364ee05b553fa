// The drive's Cleanup callback: the last user handle of a file or folder was
// closed. Local changes become NAS changes here: the upload the release
// asks for, a deferred delete, and the retry of content kept from an
// earlier failed upload of the name.
#include <optional>

#include "fs/callbacks/callbacks.h"
#include "fs/listing/directory_cache.h"
#include "fs/listing/listing.h"
#include "fs/nas/read_stream.h"
#include "fs/nas/recursive_delete.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/read/chunk_cache.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/session/process_checks.h"
#include "fs/table/open_file_table.h"
#include "fs/table/upload_writer.h"
#include "fs/transfer/kept_modes.h"
#include "fs/transfer/made_empty.h"
#include "fs/upload/background_queue.h"
#include "fs/upload/pending_uploads.h"
#include "fs/upload/transfer_steps.h"
#include "fs/upload/turns.h"
#include "fs/upload/uploads.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/wininet/wininet.h"

namespace tessory {
namespace {

// A folder whose delete was approved because the NAS listed nothing in it,
// and of which nothing is left in the cache folder, goes with one command;
// the walk is for a folder that another client has filled since. False,
// with *connection still usable or empty, when that one command did not do.
bool RemoveEmptyFolder(const std::u16string& path,
                       PooledConnection* connection) {
  if (Session().internetSession == nullptr ||
      GetFileAttributesW(CachePathOf(path).c_str()) !=
          INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  *connection = OpenFtpConnection();
  if (!*connection) return false;
  if (FtpRemoveDirectoryW(connection->get(), path.c_str())) return true;
  if (!FtpConnectionReady(connection->get())) connection->Close();
  return false;
}

// What a delete the NAS refused answers: 0 when the NAS has nothing of the
// name any more, access denied when it still has it, -1 when it cannot
// say (a connection that broke is dropped).
int RefusedDeleteAnswer(const std::u16string& path, bool folder,
                        PooledConnection* connection) {
  if (!*connection || !FtpConnectionReady(connection->get())) {
    connection->Close();
    return -1;
  }
  DWORD kind = FTP_NAME_OTHER;
  if (!FtpLookupNameW(connection->get(), path.c_str(), &kind)) {
    if (!FtpConnectionReady(connection->get())) connection->Close();
    return -1;
  }
  if (kind == FTP_NAME_ABSENT || (!folder && kind == FTP_NAME_NO_FILE)) {
    return 0;
  }
  return -static_cast<int>(ERROR_ACCESS_DENIED);
}

// Removes the cache entry, then the NAS entry, of a deleted name.
int DeleteEverywhere(const std::u16string& path, PDOKAN_FILE_INFO info) {
  ForgetMadeEmptyUnder(path);
  ForgetAskedModesUnder(path);
  TableRequest request;
  request.path = path;
  request.fileInfo = info;
  const int local = CallTable(kDeleteLocal, request);
  info->Context = 0;

  bool treeGone = false;
  bool removed = false;
  // The walk's connection, when it worked, also removes the folder itself.
  PooledConnection connection;
  if (local == kRemoteTreeReply && IsNewerWindows()) {
    removed = RemoveEmptyFolder(path, &connection);
    if (!removed) {
      treeGone = RecursiveRemoteDelete(path, &connection) == 0;
      if (!treeGone) connection.Close();
    }
  } else if (local != 0) {
    // The cache entry stays, and so does the NAS entry: the delete failed.
    return local > 0 ? -local : -1;
  }
  if (Session().internetSession == nullptr) return 0;
  if (!removed) {
    if (!connection) connection = OpenFtpConnection();
    if (!connection) return -1;
    removed = (info->IsDirectory
                   ? FtpRemoveDirectoryW(connection.get(), path.c_str())
                   : FtpDeleteFileW(connection.get(), path.c_str())) != FALSE;
  }
  // After a whole walk the folder is gone even when this last removal finds
  // nothing left to remove.
  if (!removed && !treeGone) {
    // Refused: the name may be gone already (removed by another client),
    // which is what was asked; otherwise the delete failed and says so.
    const int answer =
        RefusedDeleteAnswer(path, info->IsDirectory != 0, &connection);
    if (answer != 0) {
      connection.Return();
      return answer;
    }
  }
  // A refusal leaves the connection in step; one that broke is not kept.
  connection.Return();
  // Gone with everything under it; the folder's listing needs no asking
  // again for that.
  Directories().EraseTree(path);
  ReadChunks().Remove(path);
  if (!Directories().WasListed(ParentOf(path))) RefreshParentDirectory(path);
  ForgetPendingUnder(path);  // the user deleted it: nothing more to send
  return 0;
}

}  // namespace

int RunOrderedUpload(const std::u16string& path, int ordered,
                     const CleanupOrder& order, bool streamed) {
  if (ordered == kWholeFileReply) {
    return WholeFileUpload(path, order.writerId, order.writtenEnd);
  }
  if (ordered == kMergedReply) return MergedUpload(order, path);
  if (!streamed) return 0;
  // The stream has put the whole content on the NAS; the cache copy, which
  // holds it too, and anything kept for the name are done with.
  int64_t size = -1;
  if (LocalHandle cache = OpenCacheCopy(path); cache.valid()) {
    SizeOf(cache.get(), &size);
  }
  DiscardPendingOf(path);
  UploadReachedNas(path, 0, size);
  return 0;
}

int Cleanup(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  // Named as CreateFile, ReadFile and WriteFile named the same handle.
  std::u16string path = ToRemotePath(fileName);
  std::u16string canonical;
  if (!IsBlank(Directories().Lookup(path, &canonical))) path = canonical;
  if (info->Context == 0) return -1;
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(info->Context)));

  // Taken before the release, so that uploads of the name follow the order
  // of the releases.
  std::optional<UploadTurn> turn(std::in_place, path);
  CleanupOrder order;
  TableRequest request;
  request.path = path;
  request.fileInfo = info;
  request.cleanupOut = &order;
  bool sentAtFlush = false;
  request.sentAtFlushOut = &sentAtFlush;
  bool lastHandle = false;
  request.lastHandleOut = &lastHandle;
  const uint64_t stopMark = StreamStopMark();
  const int released = CallTable(kReleaseHandle, request);
  const bool streamed = TakeAcceptedStream(path, stopMark);
  // Only a delete a program asked for removes the NAS file. A cache copy
  // that is gone by now was moved by a rename of the name (or removed by
  // another handle's delete): the NAS name is that rename's or that
  // delete's to handle, never this release's.
  const bool deleting = info->DeleteOnClose != 0;

  PendingEntry kept;
  if (released != 0 || streamed) {
    NoteUploadOrdered(path);  // the upload brings the name
    turn->Wait();
    RunOrderedUpload(path, released, order, streamed);
  } else if (!sentAtFlush && !deleting && !info->IsDirectory &&
             !QueuedInBackground(path) && FindPending(path, &kept)) {
    turn->Wait();
    SendKept(path);
  }
  if (!info->IsDirectory) EndMadeEmptyBy(path, info->Context);
  // A transfer kept open for reads of the file ends with its last handle
  // (a `head -c 1` leaves no RETR running behind it).
  if (lastHandle && !info->IsDirectory) EndReadStream(path);

  if (!deleting) {
    info->Context = 0;
    return 0;
  }
  turn.reset();
  // A background upload of the name (or under it) is sent before the delete;
  // a name the NAS never had needs no empty file any more.
  RunQueuedUploadsOf(path, info->IsDirectory != 0);
  ForgetCreatedUnsent(path, info->IsDirectory != 0);
  // Uploads under way finish first; changes of handles still open on the
  // name are not waited for: they belong to the deleted file.
  AwaitRunningUploadsOf(path, info->IsDirectory != 0);
  // Handles left open on the file keep all of it: what they have not read
  // yet is fetched before the NAS copy goes.
  if (!lastHandle && !info->IsDirectory &&
      KeepNasBytesForOpenHandles(path) != 0) {
    info->Context = 0;
    return -1;
  }
  return DeleteEverywhere(path, info);
}

}  // namespace tessory
