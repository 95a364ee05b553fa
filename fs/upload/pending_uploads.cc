// The pending-upload store on the local disk: finding, keeping, listing,
// moving and discarding entries.
#include "fs/upload/pending_uploads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/upload/transfer_steps.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

// Guards the store's files against the other threads of this process. A
// leaf lock: held for local file work only.
std::mutex& StoreLock() {
  // The mutex is allocated once and never freed, so it stays valid for as long as the process
  // runs.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Every slot folder has one facts file. ReadEntry treats a folder without one as holding no entry.
constexpr char16_t kMetaName[] = u"meta";
// New facts are written under this name and then moved over the facts file, so a reader sees
// either the old facts whole or the new facts whole.
constexpr char16_t kMetaNewName[] = u"meta.new";
// Colliding hashes take the next slot; a handful is more than enough.
constexpr int kSlots = 8;

// An entry belongs to an account only when server, port and user all match.
struct Account {
  std::u16string server;
  int32_t port = 0;
  std::u16string user;
};

Account SessionAccount() {
  const MountSession& session = Session();
  // Only the low 16 bits of the port are kept, so a stored 0x10015 compares as 21.
  return Account{session.ftpServerName, session.ftpPort & 0xFFFF,
                 session.ftpUser};
}

bool SameAccount(const PendingEntry& entry, const Account& account) {
  return entry.server == account.server && entry.port == account.port &&
         entry.user == account.user;
}

// 64-bit FNV-1a: each byte is XORed in and then multiplied by the FNV prime, starting from the
// offset basis.
uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::u16string SlotFolder(const Account& account, const std::u16string& path,
                          int slot) {
  // The fields are joined with newlines, so server "a" with user "bc" and server "ab" with user
  // "c" produce different keys.
  const std::string key = Utf16ToUtf8(account.server) + "\n" +
                          std::to_string(account.port) + "\n" +
                          Utf16ToUtf8(account.user) + "\n" + Utf16ToUtf8(path);
  // The hash is written as 16 zero-padded hex digits. Slot 0 uses the bare hash, and slot 2 adds
  // "-2".
  char name[32];
  std::snprintf(name, sizeof name, "%016llx",
                static_cast<unsigned long long>(Fnv1a(key)));
  std::string folder = name;
  if (slot > 0) folder += "-" + std::to_string(slot);
  return PendingFolder() + u"/" + Utf8ToUtf16(folder);
}

std::u16string NowText() {
  using namespace std::chrono;
  // system_clock gives UTC, so the stamp is in UTC. Subtracting the day start leaves the time of
  // day, e.g. 13:05:09.
  const auto now = floor<seconds>(system_clock::now());
  const auto days = floor<std::chrono::days>(now);
  const year_month_day date(days);
  const hh_mm_ss<seconds> time(now - days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02lld",
                static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return Utf8ToUtf16(text);
}

// Reads the whole file in 4 KB blocks until ReadFile reports 0 bytes. The share flags let other
// handles write to or delete the file meanwhile.
bool ReadSmallFile(const std::u16string& path, std::string* text) {
  LocalHandle file(
      CreateFileW(path.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return false;
  text->clear();
  char block[4096];
  for (;;) {
    DWORD got = 0;
    // On a read error the text may already hold part of the file.
    if (!ReadFile(file.get(), block, sizeof block, &got, nullptr)) return false;
    if (got == 0) return true;
    text->append(block, got);
  }
}

bool WriteSmallFile(const std::u16string& path, const std::string& text) {
  LocalHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  // Succeeds only when every byte is written in one call and flushed to disk. Commit depends on
  // this before it renames the file over the facts.
  return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()),
                   &written, nullptr) &&
         written == text.size() && FlushFileBuffers(file.get());
}

// Writes one key=value line per fact. The content is recorded by its bare name, and ReadEntry
// joins that name back onto the folder.
std::string FormatMeta(const PendingEntry& entry,
                       const std::u16string& contentName) {
  std::string text = "version=1\n";
  text += "server=" + Utf16ToUtf8(entry.server) + "\n";
  text += "port=" + std::to_string(entry.port) + "\n";
  text += "user=" + Utf16ToUtf8(entry.user) + "\n";
  text += "path=" + Utf16ToUtf8(entry.remotePath) + "\n";
  text += "saved=" + Utf16ToUtf8(entry.savedAt) + "\n";
  text += "kind=" + std::string(entry.merged ? "merged" : "whole") + "\n";
  text += "size=" + std::to_string(entry.size) + "\n";
  text += "content=" + Utf16ToUtf8(contentName) + "\n";
  if (!entry.reason.empty()) {
    std::string reason = Utf16ToUtf8(entry.reason);
    // A newline inside the reason would end the line early and the remainder would be parsed as
    // another line, so newlines become spaces.
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    text += "reason=" + reason + "\n";
  }
  // Edits are written in their order, and only offsets and lengths are stored, not bytes.
  for (const Edit& edit : entry.edits) {
    if (edit.kind == Edit::kWrite) {
      text += "edit=write " + std::to_string(edit.offset) + " " +
              std::to_string(edit.length) + "\n";
    } else {
      text += "edit=length " + std::to_string(edit.offset) + "\n";
    }
  }
  return text;
}

// "write 100 20" parses to kWrite at offset 100 with length 20. "length 500" parses to kSetLength
// at 500.
bool ParseEdit(const std::string& value, Edit* edit) {
  long long offset = 0;
  unsigned long length = 0;
  if (std::sscanf(value.c_str(), "write %lld %lu", &offset, &length) == 2) {
    *edit = Edit{Edit::kWrite, offset, static_cast<uint32_t>(length)};
    return true;
  }
  if (std::sscanf(value.c_str(), "length %lld", &offset) == 1) {
    *edit = Edit{Edit::kSetLength, offset, 0};
    return true;
  }
  return false;
}

// Reads the facts of the entry in `folder`. False when there is no entry
// (or its facts cannot be read).
bool ReadEntry(const std::u16string& folder, PendingEntry* entry) {
  std::string text;
  if (!ReadSmallFile(folder + u"/" + kMetaName, &text)) return false;
  *entry = PendingEntry{};
  std::u16string content;
  size_t start = 0;
  while (start < text.size()) {
    // A last line without a newline is still read.
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    // Lines without '=' are skipped. Unknown keys such as version match none of the tests below
    // and are ignored.
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "server") entry->server = Utf8ToUtf16(value);
    // atoi and atoll give 0 for a value that is not a number.
    if (key == "port") entry->port = std::atoi(value.c_str());
    if (key == "user") entry->user = Utf8ToUtf16(value);
    if (key == "path") entry->remotePath = Utf8ToUtf16(value);
    if (key == "saved") entry->savedAt = Utf8ToUtf16(value);
    // Any kind other than "merged" is read as whole.
    if (key == "kind") entry->merged = value == "merged";
    if (key == "size") entry->size = std::atoll(value.c_str());
    if (key == "content") content = Utf8ToUtf16(value);
    if (key == "reason") entry->reason = Utf8ToUtf16(value);
    if (key == "edit") {
      Edit edit;
      // A single unreadable edit line rejects the whole entry rather than keeping a partial edit
      // list.
      if (!ParseEdit(value, &edit)) return false;
      entry->edits.push_back(edit);
    }
  }
  // The content must be a bare name, so contentPath always stays inside folder.
  if (entry->remotePath.empty() || content.empty() ||
      content.find(u'/') != std::u16string::npos) {
    return false;
  }
  entry->contentPath = folder + u"/" + content;
  return true;
}

// exists is true only when the folder holds the entry of the account and path that were looked up.
struct Slot {
  std::u16string folder;
  bool exists = false;
  PendingEntry entry;
};

// The slot of the entry of (account, path): the one holding it, else the
// first free one. Expects StoreLock held.
Slot FindSlot(const Account& account, const std::u16string& path) {
  // If every slot holds some other entry, free keeps an empty folder, and callers take that to
  // mean there is no room.
  Slot free;
  for (int slot = 0; slot < kSlots; ++slot) {
    Slot candidate;
    candidate.folder = SlotFolder(account, path, slot);
    // A slot whose facts cannot be read counts as free, even if files remain in it.
    if (ReadEntry(candidate.folder, &candidate.entry)) {
      if (SameAccount(candidate.entry, account) &&
          candidate.entry.remotePath == path) {
        candidate.exists = true;
        return candidate;
      }
    } else if (free.folder.empty()) {
      free = candidate;
    }
  }
  return free;
}

std::u16string NameIn(const std::u16string& path) {
  // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is
  // returned. "/a/b.txt" gives "b.txt".
  return path.substr(path.rfind(u'/') + 1);
}

// A new, empty content file in `folder`.
bool NewContentFile(const std::u16string& folder, std::u16string* path,
                    LocalHandle* file) {
  // The results are ignored because the folders may already exist. If they are missing,
  // GetTempFileNameW fails.
  CreateDirectoryW(PendingFolder().c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  char16_t name[MAX_PATH] = {};
  // With 0 as the unique value, GetTempFileNameW creates the empty file itself, which reserves the
  // name.
  if (GetTempFileNameW(folder.c_str(), u"cnt", 0, name) == 0) return false;
  *path = std::u16string(Terminated(name, MAX_PATH));
  // Backslashes become forward slashes, matching the folder paths built elsewhere in this file.
  std::replace(path->begin(), path->end(), u'\\', u'/');
  *file = LocalHandle(CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE,
                                  0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file->valid()) return true;
  // The file GetTempFileNameW created is removed when it cannot be opened.
  DeleteFileW(path->c_str());
  return false;
}

// Makes the names in `folder` durable: a power cut after this keeps every
// name made or renamed there before.
bool SyncFolder(const std::u16string& folder) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
  LocalHandle handle(CreateFileW(
      folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.valid() && FlushFileBuffers(handle.get());
}

// Removes every file of `folder` other than the facts and `keep`.
void RemoveStrays(const std::u16string& folder, const std::u16string& keep) {
  std::vector<std::u16string> names;
  ListFolderNames(folder.c_str(), &names);
  for (const std::u16string& name : names) {
    if (name == kMetaName || name == keep) continue;
    // This deletes older content files and any meta.new left by an earlier failed commit.
    DeleteFileW((folder + u"/" + name).c_str());
  }
}

// Makes `entry` (whose content is the filled file at `contentPath`, in
// `folder`) the entry of its slot: the facts are swapped in whole, then the
// old content goes.
bool Commit(const std::u16string& folder, PendingEntry entry,
            const std::u16string& contentPath, LocalHandle* content) {
  // The size recorded is that of the content actually written, and the content is flushed before
  // any facts name it.
  if (!SizeOf(content->get(), &entry.size) ||
      !FlushFileBuffers(content->get())) {
    return false;
  }
  content->Close();
  const std::u16string name = NameIn(contentPath);
  const std::u16string fresh = folder + u"/" + kMetaNewName;
  // Facts go to meta.new first and are then moved over meta. If the process stops midway, either
  // the old facts or the new facts remain whole.
  if (!WriteSmallFile(fresh, FormatMeta(entry, name)) ||
      !MoveFileExW(fresh.c_str(), (folder + u"/" + kMetaName).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    return false;
  }
  // The entry's names (and a new slot folder's own) survive a power cut: a
  // close that returns on this entry must find it again at the next start.
  if (!SyncFolder(folder) || !SyncFolder(PendingFolder())) return false;
  // The old content is removed only after the new facts point away from it. If that step is
  // missed, the next commit in this folder removes it.
  RemoveStrays(folder, name);
  return true;
}

// The remote paths with an entry, per store folder and account, so that the
// cleanup of a name without one costs no disk access. Filled from the disk on
// first use; kept in step by this process's changes under StoreLock. An entry
// that another process discarded stays listed here until a look finds it gone.
struct KnownPaths {
  // Keyed by AccountKey, and each set holds remote paths.
  std::map<std::u16string, std::set<std::u16string>> byAccount;
};

KnownPaths& Known() {
  static KnownPaths* known = new KnownPaths;
  return *known;
}

std::u16string AccountKey(const Account& account) {
  // Including the store folder means a different folder gets its own set, loaded from disk.
  return PendingFolder() + u"\n" + account.server + u"\n" +
         Utf8ToUtf16(std::to_string(account.port)) + u"\n" + account.user;
}

std::vector<Slot> SlotsOfAccount(const Account& account);

// Expects StoreLock held.
std::set<std::u16string>& KnownOf(const Account& account) {
  // try_emplace adds an empty set only on the first use of a key, and only then is the set filled
  // by scanning the disk.
  auto [it, added] = Known().byAccount.try_emplace(AccountKey(account),
                                                   std::set<std::u16string>{});
  if (added) {
    for (const Slot& slot : SlotsOfAccount(account)) {
      it->second.insert(slot.entry.remotePath);
    }
  }
  return it->second;
}

void RemoveSlot(const std::u16string& folder, const Account& account,
                const std::u16string& path) {
  KnownOf(account).erase(path);
  // Without its facts the entry is gone, whatever else stays behind.
  DeleteFileW((folder + u"/" + kMetaName).c_str());
  DeleteFolderContents(folder.c_str());
  RemoveDirectoryW(folder.c_str());
}

PendingEntry NewEntry(const Account& account, const std::u16string& path) {
  PendingEntry entry;
  entry.server = account.server;
  entry.port = account.port;
  entry.user = account.user;
  entry.remotePath = path;
  // New entries are whole and have no edits. Callers set merged and edits where they need them.
  entry.savedAt = NowText();
  return entry;
}

bool KeepWholeLocked(const std::u16string& remotePath, HANDLE source,
                     const std::u16string* replacing) {
  const Account account = SessionAccount();
  Slot slot = FindSlot(account, remotePath);
  // No free slot means nothing is kept.
  if (slot.folder.empty()) return false;
  // When replacing is given, the keep succeeds only if the slot still holds the content at that
  // path. SendMerged uses this so that content kept by a newer KeepEdits is not overwritten.
  if (replacing != nullptr &&
      (!slot.exists || slot.entry.contentPath != *replacing)) {
    return false;
  }
  std::u16string contentPath;
  LocalHandle content;
  if (!NewContentFile(slot.folder, &contentPath, &content)) return false;
  // The entry is written whole, so any edits recorded before are dropped.
  if (!CopyContent(source, content.get()) ||
      !Commit(slot.folder, NewEntry(account, remotePath), contentPath,
              &content)) {
    // The handle shares nothing, so it must be closed before the delete.
    content.Close();
    DeleteFileW(contentPath.c_str());
    return false;
  }
  KnownOf(account).insert(remotePath);
  return true;
}

std::vector<Slot> SlotsOfAccount(const Account& account) {
  std::vector<Slot> slots;
  std::vector<std::u16string> names;
  // Every store folder is read. Entries of other accounts and unreadable folders are left out.
  ListFolderNames(PendingFolder().c_str(), &names);
  for (const std::u16string& name : names) {
    Slot slot;
    slot.folder = PendingFolder() + u"/" + name;
    if (ReadEntry(slot.folder, &slot.entry) &&
        SameAccount(slot.entry, account)) {
      slot.exists = true;
      slots.push_back(std::move(slot));
    }
  }
  return slots;
}

}  // namespace

bool FindPending(const std::u16string& remotePath, PendingEntry* entry) {
  std::lock_guard<std::mutex> lock(StoreLock());
  const Account account = SessionAccount();
  std::set<std::u16string>& known = KnownOf(account);
  // The in-memory set spares any disk read for a name that has no entry.
  if (known.count(remotePath) == 0) return false;
  Slot slot = FindSlot(account, remotePath);
  // The entry was removed outside this process, so the name is dropped from the set too.
  if (!slot.exists) {
    known.erase(remotePath);
    return false;
  }
  *entry = std::move(slot.entry);
  return true;
}

bool KeepWhole(const std::u16string& remotePath, HANDLE source,
               const std::u16string* replacing) {
  std::lock_guard<std::mutex> lock(StoreLock());
  return KeepWholeLocked(remotePath, source, replacing);
}

bool KeepEdits(const std::u16string& remotePath, HANDLE sparse,
               const std::vector<Edit>& edits) {
  std::lock_guard<std::mutex> lock(StoreLock());
  const Account account = SessionAccount();
  Slot slot = FindSlot(account, remotePath);
  if (slot.folder.empty()) return false;
  PendingEntry entry = NewEntry(account, remotePath);
  std::u16string contentPath;
  LocalHandle content;
  if (!NewContentFile(slot.folder, &contentPath, &content)) return false;
  bool filled = false;
  // Over an existing entry, its kept content is copied and the new edits are replayed from sparse
  // on top of the copy.
  if (slot.exists) {
    // The kept content is the base the new edits are laid over.
    LocalHandle old(CreateFileW(slot.entry.contentPath.c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    filled = old.valid() && CopyContent(old.get(), content.get()) &&
             ReplayEdits(edits, sparse, content.get());
    // Over a whole entry the result stays whole and the new edits are not recorded. Over a merged
    // entry the edit lists are joined, old edits first.
    entry.merged = slot.entry.merged;
    if (entry.merged) {
      entry.edits = slot.entry.edits;
      entry.edits.insert(entry.edits.end(), edits.begin(), edits.end());
    }
  } else {
    // With no entry, the sparse cache copy becomes the content, marked merged, with its edits
    // recorded so they can be replayed later.
    filled = CopyContent(sparse, content.get());
    entry.merged = true;
    entry.edits = edits;
  }
  if (!filled || !Commit(slot.folder, entry, contentPath, &content)) {
    content.Close();
    DeleteFileW(contentPath.c_str());
    return false;
  }
  KnownOf(account).insert(remotePath);
  return true;
}

bool IsSessionAccount(const PendingEntry& entry) {
  return SameAccount(entry, SessionAccount());
}

std::vector<PendingEntry> ListPending() {
  std::lock_guard<std::mutex> lock(StoreLock());
  std::vector<PendingEntry> entries;
  std::vector<std::u16string> names;
  ListFolderNames(PendingFolder().c_str(), &names);
  for (const std::u16string& name : names) {
    PendingEntry entry;
    // Entries of every account are returned. Callers filter them with IsSessionAccount.
    if (ReadEntry(PendingFolder() + u"/" + name, &entry)) {
      entries.push_back(std::move(entry));
    }
  }
  // Folder names are hashes, so the entries are sorted by remote path to give callers a fixed
  // order.
  std::sort(entries.begin(), entries.end(),
            [](const PendingEntry& a, const PendingEntry& b) {
              return a.remotePath < b.remotePath;
            });
  return entries;
}

bool NotePendingReason(const std::u16string& remotePath,
                       const std::u16string& reason) {
  std::lock_guard<std::mutex> lock(StoreLock());
  Slot slot = FindSlot(SessionAccount(), remotePath);
  // Only an existing entry gets a reason, and its content is left untouched.
  if (!slot.exists) return false;
  PendingEntry entry = slot.entry;
  entry.reason = reason;
  // The facts are swapped in whole, as at every keep.
  const std::u16string fresh = slot.folder + u"/" + kMetaNewName;
  return WriteSmallFile(fresh, FormatMeta(entry, NameIn(entry.contentPath))) &&
         MoveFileExW(fresh.c_str(), (slot.folder + u"/" + kMetaName).c_str(),
                     MOVEFILE_REPLACE_EXISTING);
}

bool DiscardPending(const PendingEntry& entry, bool onlyIfUnchanged) {
  std::lock_guard<std::mutex> lock(StoreLock());
  // The account comes from the entry rather than the session, so an entry of another account can
  // also be found and discarded.
  const Account account{entry.server, entry.port, entry.user};
  Slot slot = FindSlot(account, entry.remotePath);
  if (!slot.exists) return false;
  // Every keep writes a new content file, so a different contentPath means newer content was kept
  // since the caller read the entry.
  if (onlyIfUnchanged && slot.entry.contentPath != entry.contentPath) {
    return false;
  }
  RemoveSlot(slot.folder, account, entry.remotePath);
  return true;
}

bool DiscardPendingOf(const std::u16string& remotePath) {
  PendingEntry entry;
  const Account account = SessionAccount();
  entry.server = account.server;
  entry.port = account.port;
  entry.user = account.user;
  entry.remotePath = remotePath;
  // The entry built above has no contentPath, which does not matter because onlyIfUnchanged is
  // false.
  return DiscardPending(entry, false);
}

void ForgetPendingUnder(const std::u16string& remotePath) {
  std::lock_guard<std::mutex> lock(StoreLock());
  const Account account = SessionAccount();
  // An empty set returns early without scanning the store folder.
  if (KnownOf(account).empty()) return;
  for (const Slot& slot : SlotsOfAccount(account)) {
    // Every entry of the account that IsWithin places under remotePath is removed.
    if (IsWithin(slot.entry.remotePath, remotePath)) {
      RemoveSlot(slot.folder, account, slot.entry.remotePath);
    }
  }
}

void MovePendingUnder(const std::u16string& oldPath,
                      const std::u16string& newPath) {
  std::lock_guard<std::mutex> lock(StoreLock());
  const Account account = SessionAccount();
  if (KnownOf(account).empty()) return;
  for (const Slot& from : SlotsOfAccount(account)) {
    // Entries outside oldPath are skipped, and so is a move of the root.
    if (!IsWithin(from.entry.remotePath, oldPath) || oldPath == u"/") {
      continue;
    }
    const std::u16string moved =
        newPath + from.entry.remotePath.substr(oldPath.size());
    Slot to = FindSlot(account, moved);
    // If the new name has no free slot, the entry stays under its old name.
    if (to.folder.empty()) continue;
    // An entry already at the new name is replaced by the moved one.
    if (to.exists) RemoveSlot(to.folder, account, moved);
    std::u16string contentPath;
    LocalHandle content;
    // Reserves a unique name in the target folder, and the old content is then moved over the
    // empty file.
    if (!NewContentFile(to.folder, &contentPath, &content)) continue;
    content.Close();
    if (!MoveFileExW(from.entry.contentPath.c_str(), contentPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(contentPath.c_str());
      continue;
    }
    // The file is reopened because Commit reads its size and flushes it.
    content = LocalHandle(CreateFileW(contentPath.c_str(),
                                      GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    PendingEntry entry = from.entry;
    entry.remotePath = moved;
    // The new facts are committed before the old slot is removed, so at every point at least one
    // slot holds the entry.
    if (content.valid() && Commit(to.folder, entry, contentPath, &content)) {
      KnownOf(account).insert(moved);
      RemoveSlot(from.folder, account, from.entry.remotePath);
    } else {
      // The old entry stays whole: its content goes back where its facts
      // say it is.
      content.Close();
      // The content goes back to the path named by the old facts.
      MoveFileExW(contentPath.c_str(), from.entry.contentPath.c_str(),
                  MOVEFILE_REPLACE_EXISTING);
    }
  }
}

}  // namespace tessory
