// The drive's WriteFile callback: writes land in the cache copy (the table's
// WriteData); a file that the file manager copies onto the drive is also
// streamed to the NAS while it is written.
#include "fs/callbacks/callbacks.h"
#include "fs/listing/directory_cache.h"
#include "fs/session/paths.h"
#include "fs/table/open_file_table.h"
#include "fs/table/upload_writer.h"
#include "platform/win32/system.h"

namespace tessory {

int WriteFile(LPCWSTR fileName, LPCVOID buffer, DWORD numberOfBytesToWrite,
              LPDWORD numberOfBytesWritten, LONGLONG offset,
              PDOKAN_FILE_INFO info) {
  DWORD localWritten = 0;
  DWORD* written =
      numberOfBytesWritten != nullptr ? numberOfBytesWritten : &localWritten;
  *written = 0;
  if (numberOfBytesToWrite == 0) return 0;

  std::u16string path = ToRemotePath(fileName);
  std::u16string canonical;
  if (!IsBlank(Directories().Lookup(path, &canonical))) path = canonical;

  // Open before the table hands out the writer's address: a writer stopped
  // by another call meanwhile stays allocated until this call is done.
  StreamCallScope scope;
  HandleSnapshot snapshot;
  TableRequest request;
  request.path = path;
  request.fileInfo = info;
  request.offset = offset;
  request.length = numberOfBytesToWrite;
  request.bytesDone = written;
  request.buffer = buffer;
  request.snapshotOut = &snapshot;
  const int result = CallTable(kWriteData, request);
  if (result != 0) return result > 0 ? -result : -1;
  if (!snapshot.streaming) return 0;

  // The bytes are already in the cache copy. When the stream cannot take
  // them, streaming ends for this handle and the whole cache copy goes to
  // the NAS at cleanup instead, so the write still succeeds.
  uint32_t sent = 0;
  if (StreamWrite(snapshot.uploadWriter, buffer, numberOfBytesToWrite, offset,
                  &sent) != 0) {
    OutputDebugStringW(
        u"WriteFile: stream broken, the file goes whole at close");
    TableRequest end;
    end.path = path;
    end.fileInfo = info;
    CallTable(kEndStreaming, end);
  }
  return 0;
}

}  // namespace tessory
