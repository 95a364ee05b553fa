#include "fs/nas/nas_read.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "fs/nas/read_stream.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/nas/transfer_end.h"
#include "fs/read/chunk_cache.h"
#include "fs/session/constants.h"
#include "fs/session/mount_session.h"

namespace tessory {
namespace {

std::unique_ptr<uint8_t[]> Allocate(uint64_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

std::u16string RestCommand(int64_t restart) {
  std::string text = "REST " + std::to_string(restart);
  return std::u16string(text.begin(), text.end());
}

// Reads up to `size` bytes into `out` in blocks of kTransferBlockSize until
// the transfer ends. False when a read fails; *got holds what arrived.
bool ReadInto(HINTERNET file, uint8_t* out, uint64_t size, uint64_t* got) {
  *got = 0;
  while (*got < size) {
    DWORD want =
        static_cast<DWORD>(std::min<uint64_t>(kTransferBlockSize, size - *got));
    DWORD read = 0;
    if (!InternetReadFile(file, out + *got, want, &read)) return false;
    if (read == 0) break;
    *got += read;
  }
  return true;
}

// Backwards: one window ending where the read ends; the read's bytes are its
// tail.
bool ReadBackward(HINTERNET file, const std::u16string& path,
                  const TransferWindow& window, int64_t offset, uint32_t count,
                  uint8_t* out, uint32_t* delivered) {
  std::unique_ptr<uint8_t[]> buffer = Allocate(window.length);
  if (!buffer) return false;
  uint64_t got = 0;
  if (!ReadInto(file, buffer.get(), window.length, &got)) return false;
  const uint64_t skip = static_cast<uint64_t>(offset - window.restart);
  const uint64_t tail = got > skip ? std::min<uint64_t>(got - skip, count) : 0;
  if (tail > 0) std::memcpy(out, buffer.get() + skip, tail);
  *delivered = static_cast<uint32_t>(tail);
  if (got > 0) ReadChunks().Store(path, window.restart, buffer.get(), got);
  return true;
}

}  // namespace

TransferWindow PlanTransfer(int64_t offset, uint32_t count, bool backward) {
  if (!backward) return {offset, count};
  const int64_t lookBack = static_cast<int64_t>(kReadAheadSize);
  const int64_t start = offset > lookBack ? offset - lookBack : 0;
  return {start,
          static_cast<uint64_t>(count) + static_cast<uint64_t>(offset - start)};
}

namespace {

bool ReadFromNasOnly(const std::u16string& path, const RemoteFacts& facts,
                     int64_t offset, uint32_t count, bool backward, void* out,
                     uint32_t* delivered) {
  if (!backward) {
    return ReadStreamed(path, facts, offset, count, out, delivered);
  }
  // Reading towards the start: each read fetches its own window; a forward
  // stream of the file has nothing more to offer.
  EndReadStream(path);
  const TransferWindow window = PlanTransfer(offset, count, backward);
  // The connection outlives the file handle: closing the file first ends
  // the transfer (aborting it when it ended early, off the reader's path) on
  // a connection that is still open; one that stayed in step serves the
  // next call.
  PooledConnection connection;
  InternetHandle file;
  if (!OpenRemoteFile(path, GENERIC_READ, RestCommand(window.restart),
                      &connection, &file)) {
    return false;
  }
  const bool read = ReadBackward(file.get(), path, window, offset, count,
                                 static_cast<uint8_t*>(out), delivered);
  if (read) EndTransferInBackground(std::move(connection), std::move(file));
  return read;
}

}  // namespace

bool ReadFromNas(const std::u16string& path, const RemoteFacts& facts,
                 int64_t offset, uint32_t count, bool backward, void* out,
                 uint32_t* delivered) {
  if (ReadChunks().Lookup(path, offset, count, facts.size, out, delivered)) {
    return true;
  }
  if (ReadDisk().Lookup(path, facts, offset, count, out, delivered)) {
    return true;
  }
  if (Session().internetSession == nullptr) return false;
  // Taken before the transfer: a change to the NAS copy reported while it
  // ran keeps its bytes off the disk.
  const uint64_t changes = ReadDisk().Changes();
  if (!ReadFromNasOnly(path, facts, offset, count, backward, out, delivered)) {
    return false;
  }
  ReadDisk().Store(path, facts, offset, out, *delivered, changes);
  return true;
}

}  // namespace tessory
