// The internet library's FTP calls on our own client: argument checks, the
// character set of names, handles and the last-error value. The protocol is
// in ftp_connection.cc; the codes each call leaves are listed in wininet.h,
// plus ERROR_INVALID_HANDLE / ERROR_INTERNET_INCORRECT_HANDLE_TYPE for a bad
// handle and the network codes of ftp_socket.h.
#include "platform/wininet/wininet.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/win32/error.h"
#include "platform/win32/text.h"
#include "platform/wininet/ftp_connection.h"
#include "platform/wininet/ftp_handles.h"
#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/server_set.h"

using tessory::ftp::Connection;
using tessory::ftp::FtpListEntry;
using tessory::ftp::Listing;
using tessory::ftp::LookupHandleOf;
using tessory::ftp::Session;
using tessory::ftp::Transfer;

namespace {

// A null pointer reads as empty text, so a null password is sent as an empty one and a null server
// name as an empty name.
std::u16string_view View(LPCWSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

bool HasLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// The server's bytes for a path or name: UTF-8, or the ANSI code page. False
// for text with CR or LF (it could smuggle a command onto the control
// connection) or with a character the code page lacks (it would reach the
// server as "?" and name another file).
bool ToServerBytes(bool utf8, std::u16string_view text, std::string* out) {
  // The break check comes before the encoding so that it also holds in UTF-8 mode, where the
  // conversion reports no failure of its own.
  if (HasLineBreak(text)) return false;
  if (utf8) {
    *out = Utf16ToUtf8(text);
    return true;
  }
  // Utf16ToAnsi clears `exact` when a character has no match in the code page; every caller drops
  // `out` when this returns false.
  bool exact = true;
  *out = Utf16ToAnsi(text, &exact);
  return exact;
}

// Decodes with the same flag that ToServerBytes encodes with; FindFirst then drops any name that
// cannot go into a record.
std::u16string FromServerBytes(bool utf8, std::string_view bytes) {
  return utf8 ? Utf8ToUtf16(bytes) : AnsiToUtf16(bytes);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Turns a connection's DWORD code into the BOOL convention. Zero resets the last error to
// ERROR_SUCCESS, so no code from an earlier call shows through; any other code is stored as the
// last error.
BOOL Result(DWORD error) {
  if (error != 0) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Runs `op(connection, bytes)` for a path given as UTF-16.
template <typename Op>
BOOL WithPath(HINTERNET handle, LPCWSTR path, Op op) {
  std::shared_ptr<Connection> connection = LookupHandleOf<Connection>(handle);
  // No error is set here: a failed lookup is returned as it is. The handle is checked before the
  // path, so a bad handle with a null path still fails on the handle.
  if (connection == nullptr) return FALSE;
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string bytes;
  // The connection's own flag, fixed when it was made, picks the encoding, not the session's
  // current one.
  if (!ToServerBytes(connection->utf8(), View(path), &bytes)) {
    return Fail(ERROR_INVALID_NAME);
  }
  // `op` returns a DWORD code (0 on success), which Result turns into the BOOL and the last error.
  return Result(op(*connection, bytes));
}

// Only whole-folder patterns are listed. Empty, "*" and "*.*" mean the same thing, and a filter
// such as "*.txt" makes FindFirst fail with ERROR_INVALID_PARAMETER instead of filtering.
bool IsWholeFolderPattern(std::string_view pattern) {
  return pattern.empty() || pattern == "*" || pattern == "*.*";
}

// Fields that the A and W records share. Creation and last-access times are
// the last-write time: a listing has no other. Files carry
// FILE_ATTRIBUTE_NORMAL, folders FILE_ATTRIBUTE_DIRECTORY and size 0.
template <typename FindData>
void FillCommon(const FtpListEntry& entry, FindData* data) {
  // Zeroing first leaves dwReserved1 0 and an empty alternate name. It also ends cFileName with a
  // zero, because the Fill calls copy names shorter than MAX_PATH and write no terminator.
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes =
      entry.isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  const uint64_t ticks = tessory::ftp::UnixToFileTimeTicks(entry.modifiedUnix);
  // The 64-bit tick count is split into the two halves of a FILETIME: ticks 0x0000000100000002
  // give dwLowDateTime 2 and dwHighDateTime 1.
  const FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu),
                      static_cast<DWORD>(ticks >> 32)};
  data->ftCreationTime = time;
  data->ftLastAccessTime = time;
  data->ftLastWriteTime = time;
  // The size is split the same way: 5368709120 bytes (0x140000000) give nFileSizeHigh 1 and
  // nFileSizeLow 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.size & 0xFFFFFFFFu);
  // The flag is the top bit, so a known mode of 0 still differs from an unknown one (field 0).
  // Mode 0755 gives 0x800001ED.
  if (entry.mode) data->dwReserved0 = FTP_FIND_MODE_KNOWN | *entry.mode;
}

void Fill(const Listing::Item& item, WIN32_FIND_DATAW* data) {
  FillCommon(item.entry, data);
  // Copies only the name's units. The terminator comes from FillCommon's zeroing, and FindFirst
  // has already checked that the length is below MAX_PATH.
  std::memcpy(data->cFileName, item.wideName.data(),
              item.wideName.size() * sizeof(char16_t));
}

void Fill(const Listing::Item& item, WIN32_FIND_DATAA* data) {
  FillCommon(item.entry, data);
  // The A record gets the server's bytes unchanged. FindFirst checked that the byte length is
  // below MAX_PATH.
  std::memcpy(data->cFileName, item.entry.name.data(), item.entry.name.size());
}

// Lists the connection's current folder into a listing handle and fills the
// first record. The wide form decodes names; an entry whose name does not fit
// the record, or decodes to one with "/", "\" or NUL, is left out.
// A pattern that starts with "/" is a folder's path, in the server's bytes:
// that folder is listed instead.
template <typename FindData>
HINTERNET FindFirst(HINTERNET handle, std::string_view pattern,
                    FindData* findData, bool wide) {
  std::shared_ptr<Connection> connection = LookupHandleOf<Connection>(handle);
  if (connection == nullptr) return nullptr;
  // A pattern with a leading "/" is passed on to List as the folder to list. A whole-folder
  // pattern passes an empty string, meaning the current folder.
  const bool folder = !pattern.empty() && pattern.front() == '/';
  // The record pointer is checked only after the handle lookup, so a bad handle reports the
  // handle's error first.
  if (findData == nullptr || (!folder && !IsWholeFolderPattern(pattern))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<FtpListEntry> entries;
  const DWORD err =
      connection->List(&entries, folder ? std::string(pattern) : std::string());
  if (err != 0) {
    SetLastError(err);
    return nullptr;
  }
  std::vector<Listing::Item> items;
  // Entries are moved out of `entries`, which is not read again.
  for (FtpListEntry& entry : entries) {
    Listing::Item item;
    if (wide) {
      item.wideName = FromServerBytes(connection->utf8(), entry.name);
      // The ">=" leaves room for the terminating zero: a 259-unit name is kept and a 260-unit one
      // is dropped. The explicit length 3 is needed because the literal's NUL would otherwise end
      // the view after two characters.
      if (item.wideName.size() >= MAX_PATH ||
          item.wideName.find_first_of(std::u16string_view(u"/\\\0", 3)) !=
              std::u16string::npos) {
        continue;
      }
    } else if (entry.name.size() >= MAX_PATH) {
      continue;
    }
    item.entry = std::move(entry);
    items.push_back(std::move(item));
  }
  // A folder whose every name was dropped looks the same as an empty one: no handle and
  // ERROR_NO_MORE_FILES.
  if (items.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return nullptr;
  }
  // The listing keeps `wide` so that FindNext can refuse the other record type. Next() cannot
  // return null here because `items` is not empty.
  auto listing = std::make_shared<Listing>(wide, std::move(items));
  Fill(*listing->Next(), findData);
  SetLastError(ERROR_SUCCESS);
  return tessory::ftp::RegisterHandle(std::move(listing));
}

template <typename FindData>
BOOL FindNext(HINTERNET handle, void* findData, bool wide) {
  std::shared_ptr<Listing> listing = LookupHandleOf<Listing>(handle);
  if (listing == nullptr) return FALSE;
  // A W and an A record differ in layout, so a handle made by one form is refused by the other
  // before anything is written.
  if (listing->wide() != wide) {
    return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  }
  if (findData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const Listing::Item* item = listing->Next();
  // At the end the handle stays open and each further call fails the same way until the handle is
  // closed.
  if (item == nullptr) return Fail(ERROR_NO_MORE_FILES);
  Fill(*item, static_cast<FindData*>(findData));
  return Result(0);
}

// "REST n" with a decimal n, any case, surrounding spaces allowed.
std::optional<uint64_t> ParseRest(std::u16string_view command) {
  // Only spaces are trimmed, not tabs, so "REST\t5" is not parsed here.
  auto trim = [](std::u16string_view s) {
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return s;
  };
  command = trim(command);
  // Example: "  rest  4096 " trims to "rest  4096"; the first four letters match, position 4 is a
  // space, and the rest trims to "4096". "REST" alone is four characters long and is not taken as
  // a restart.
  if (command.size() < 5 ||
      !AsciiEqualsIgnoreCase(command.substr(0, 4), u"rest") ||
      command[4] != u' ') {
    return std::nullopt;
  }
  const std::u16string_view digits = trim(command.substr(5));
  // Any 19-digit number (at most 9999999999999999999) fits in uint64_t, so the loop cannot
  // overflow. A 20-digit offset is not parsed and reaches the server as a raw command.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : digits) {
    // One non-digit, as in "-5" or "12a", makes the whole command go the raw path instead.
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  }
  return value;
}

}  // namespace

// Every argument is ignored; each call makes a new session.
HINTERNET InternetOpenW(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_SUCCESS);
  return tessory::ftp::RegisterHandle(std::make_shared<Session>());
}

// Only bumps the shared era: each ServerSet clears itself on its next Has or Add, not here.
void FtpForgetServerFacts() { tessory::ftp::ForgetServerFacts(); }

// An unknown handle is ignored without setting an error. The flag is read only by
// InternetConnectW, so existing connections keep their character set.
void FtpSetSessionUtf8(HINTERNET session, BOOL utf8) {
  std::shared_ptr<Session> s = LookupHandleOf<Session>(session);
  if (s != nullptr) s->utf8 = utf8 != FALSE;
}

void FtpSetSessionSecurity(HINTERNET session,
                           const tessory::ftp::Security& security) {
  std::shared_ptr<Session> s = LookupHandleOf<Session>(session);
  if (s != nullptr) s->SetSecurity(security);
}

tessory::ftp::Refusal FtpGetSessionRefusal(HINTERNET session) {
  std::shared_ptr<Session> s = LookupHandleOf<Session>(session);
  // An unknown handle gives a default Refusal.
  return s != nullptr ? s->lastRefusal() : tessory::ftp::Refusal();
}

HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, WORD port,
                           LPCWSTR userName, LPCWSTR password, DWORD service,
                           DWORD, DWORD_PTR) {
  std::shared_ptr<Session> s = LookupHandleOf<Session>(session);
  if (s == nullptr) return nullptr;
  if (service != INTERNET_SERVICE_FTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Copied once, so the user name, the password and the connection all use one character set.
  const bool utf8 = s->utf8;
  std::string user;
  std::string pass;
  // A user name or password that cannot be sent is one the server would
  // refuse: reported as such, before anything is sent.
  if (!ToServerBytes(utf8, userName ? View(userName) : u"anonymous", &user)) {
    SetLastError(ERROR_INTERNET_INCORRECT_USER_NAME);
    return nullptr;
  }
  if (!ToServerBytes(utf8, View(password), &pass)) {
    SetLastError(ERROR_INTERNET_INCORRECT_PASSWORD);
    return nullptr;
  }
  auto connection = std::make_shared<Connection>(utf8);
  tessory::ftp::Refusal refusal;
  const DWORD err =
      connection->Open(Utf16ToUtf8(View(serverName)),
                       port == 0 ? INTERNET_DEFAULT_FTP_PORT : port, user, pass,
                       s->security(), &refusal);
  // Stored on the session only when one occurred, so FtpGetSessionRefusal can read it even though
  // this call fails below.
  if (refusal.kind != tessory::ftp::RefusalKind::kNone) s->SetRefusal(refusal);
  if (err != 0) {
    SetLastError(err);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return tessory::ftp::RegisterHandle(std::move(connection));
}

HINTERNET FtpOpenFileW(HINTERNET connection, LPCWSTR fileName, DWORD access,
                       DWORD, DWORD_PTR) {
  std::shared_ptr<Transfer> transfer;
  // Exactly one of the two is accepted; GENERIC_READ | GENERIC_WRITE is refused.
  if (access != GENERIC_READ && access != GENERIC_WRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BOOL ok = WithPath(
      connection, fileName, [&](Connection& c, const std::string& path) {
        return c.OpenTransfer(path, access == GENERIC_WRITE, &transfer);
      });
  // WithPath has already set the last error on failure and ERROR_SUCCESS on success; `transfer`
  // was filled by OpenTransfer through the reference capture.
  if (!ok) return nullptr;
  return tessory::ftp::RegisterHandle(std::move(transfer));
}

BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD toRead, DWORD* read) {
  // Zeroed before any check, so a caller that ignores the result sees no bytes read.
  if (read != nullptr) *read = 0;
  std::shared_ptr<Transfer> transfer = LookupHandleOf<Transfer>(file);
  if (transfer == nullptr) return FALSE;
  // A null buffer is allowed with a zero count.
  if (read == nullptr || (buffer == nullptr && toRead > 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  size_t got = 0;
  // The byte count is stored even when Read fails, so bytes received before the error are
  // reported.
  const DWORD err = transfer->Read(buffer, toRead, &got);
  *read = static_cast<DWORD>(got);
  return Result(err);
}

BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD toWrite,
                       DWORD* written) {
  if (written != nullptr) *written = 0;
  std::shared_ptr<Transfer> transfer = LookupHandleOf<Transfer>(file);
  if (transfer == nullptr) return FALSE;
  if (written == nullptr || (buffer == nullptr && toWrite > 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const DWORD err = transfer->Write(buffer, toWrite);
  // The count is all or nothing: it stays 0 on any error.
  if (err == 0) *written = toWrite;
  return Result(err);
}

BOOL InternetCloseHandle(HINTERNET handle) {
  // The handle is removed from the table before the close work, so later lookups fail. Callers
  // that already hold the shared_ptr keep the object alive.
  std::shared_ptr<tessory::ftp::InternetObject> object =
      tessory::ftp::UnregisterHandle(handle);
  if (object == nullptr) return Fail(ERROR_INVALID_HANDLE);
  switch (object->kind()) {
    case tessory::ftp::HandleKind::kConnection:
      // The connection's close reports nothing, so closing a connection returns TRUE. Only a
      // transfer's close can fail, for example a store the server did not accept.
      static_cast<Connection&>(*object).Close();
      break;
    case tessory::ftp::HandleKind::kTransfer:
      return Result(static_cast<Transfer&>(*object).Close());
    case tessory::ftp::HandleKind::kSession:
    case tessory::ftp::HandleKind::kListing:
      break;
  }
  return Result(0);
}

BOOL FtpCommandW(HINTERNET connection, BOOL expectResponse, DWORD,
                 LPCWSTR command, DWORD_PTR, HINTERNET* ftpCommand) {
  // No command handle is ever made, so the out value is always null.
  if (ftpCommand != nullptr) *ftpCommand = nullptr;
  std::shared_ptr<Connection> c = LookupHandleOf<Connection>(connection);
  if (c == nullptr) return FALSE;
  // Commands that answer over a data connection are not offered.
  if (command == nullptr || expectResponse) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // "REST n" is not sent now: SetRestart keeps the offset for the next retrieve, so "REST 100"
  // followed by FtpOpenFileW with GENERIC_READ starts at byte 100.
  if (std::optional<uint64_t> offset = ParseRest(View(command))) {
    return Result(c->SetRestart(*offset));
  }
  std::string line;
  // Any other command follows the same encoding rules as paths; refusing CR and LF keeps one call
  // to one line.
  if (!ToServerBytes(c->utf8(), View(command), &line)) {
    return Fail(ERROR_INVALID_NAME);
  }
  return Result(c->Raw(line));
}

BOOL FtpConnectionReady(HINTERNET connection) {
  std::shared_ptr<Connection> c = LookupHandleOf<Connection>(connection);
  if (c == nullptr) return FALSE;
  // Every state that is not ready is reported as ERROR_FTP_DROPPED, including one with a transfer
  // open.
  return c->Ready() ? Result(0) : Fail(ERROR_FTP_DROPPED);
}

BOOL FtpSetCurrentDirectoryW(HINTERNET connection, LPCWSTR directory) {
  // These four calls each send one verb with the encoded path through Simple and report its code.
  return WithPath(connection, directory,
                  [](Connection& c, const std::string& path) {
                    return c.Simple("CWD", path);
                  });
}

BOOL FtpCreateDirectoryW(HINTERNET connection, LPCWSTR directory) {
  return WithPath(connection, directory,
                  [](Connection& c, const std::string& path) {
                    return c.Simple("MKD", path);
                  });
}

BOOL FtpRemoveDirectoryW(HINTERNET connection, LPCWSTR directory) {
  return WithPath(connection, directory,
                  [](Connection& c, const std::string& path) {
                    return c.Simple("RMD", path);
                  });
}

BOOL FtpDeleteFileW(HINTERNET connection, LPCWSTR fileName) {
  return WithPath(connection, fileName,
                  [](Connection& c, const std::string& path) {
                    return c.Simple("DELE", path);
                  });
}

BOOL FtpRenameFileW(HINTERNET connection, LPCWSTR existing, LPCWSTR target) {
  std::shared_ptr<Connection> c = LookupHandleOf<Connection>(connection);
  if (c == nullptr) return FALSE;
  // The existing name's null check is left to WithPath, which looks the connection up again.
  if (target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Both names are checked before RNFR goes out.
  std::string to;
  // The target is encoded first, so a target that cannot be sent fails before RNFR goes out.
  if (!ToServerBytes(c->utf8(), View(target), &to)) {
    return Fail(ERROR_INVALID_NAME);
  }
  return WithPath(connection, existing,
                  [&](Connection& conn, const std::string& from) {
                    return conn.Rename(from, to);
                  });
}

void FtpCancelCallsInProgress() { tessory::ftp::CancelWaitsInProgress(); }

BOOL FtpSetFileTimeW(HINTERNET connection, LPCWSTR fileName,
                     const FILETIME* lastWrite) {
  // These checks come before the handle lookup, so a bad handle with a pre-1970 time fails with
  // ERROR_INVALID_PARAMETER.
  if (lastWrite == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  constexpr uint64_t kTicksPerSecond = 10000000;
  constexpr uint64_t kUnixEpochSeconds = 11644473600;  // 1601 to 1970
  // Integer division drops the fraction: 15000000 ticks give 1 second. 116444736000000000 ticks,
  // the start of 1970, give exactly kUnixEpochSeconds and so Unix time 0.
  const uint64_t seconds =
      ((uint64_t{lastWrite->dwHighDateTime} << 32) | lastWrite->dwLowDateTime) /
      kTicksPerSecond;
  if (seconds < kUnixEpochSeconds) return Fail(ERROR_INVALID_PARAMETER);
  // Any uint64_t tick count divided by ten million is under 2e12 seconds, so the cast to int64_t
  // keeps the value.
  const auto unixSeconds = static_cast<int64_t>(seconds - kUnixEpochSeconds);
  return WithPath(connection, fileName,
                  [unixSeconds](Connection& c, const std::string& path) {
                    return c.SetModified(path, unixSeconds);
                  });
}

BOOL FtpSetFileModeW(HINTERNET connection, LPCWSTR fileName, DWORD mode) {
  // `mode` is passed on as it is; SetMode decides which modes are accepted.
  return WithPath(connection, fileName,
                  [mode](Connection& c, const std::string& path) {
                    return c.SetMode(path, mode);
                  });
}

BOOL FtpGetFileTimeW(HINTERNET connection, LPCWSTR fileName,
                     FILETIME* lastWrite) {
  if (lastWrite == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int64_t unixSeconds = 0;
  if (!WithPath(connection, fileName,
                [&unixSeconds](Connection& c, const std::string& path) {
                  return c.Modified(path, &unixSeconds);
                })) {
    return FALSE;
  }
  // `lastWrite` is written only after success, with the same split as in FillCommon.
  const uint64_t ticks = tessory::ftp::UnixToFileTimeTicks(unixSeconds);
  *lastWrite = FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu),
                        static_cast<DWORD>(ticks >> 32)};
  return TRUE;
}

BOOL FtpLookupNameW(HINTERNET connection, LPCWSTR fileName, DWORD* kind) {
  if (kind == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  tessory::ftp::NameKind found = tessory::ftp::NameKind::kAbsent;
  if (!WithPath(connection, fileName,
                [&found](Connection& c, const std::string& path) {
                  return c.Lookup(path, &found);
                })) {
    return FALSE;
  }
  // Maps each connection kind to its public FTP_NAME_ value; `found` is read only after the lookup
  // succeeded.
  switch (found) {
    case tessory::ftp::NameKind::kAbsent:
      *kind = FTP_NAME_ABSENT;
      break;
    case tessory::ftp::NameKind::kFile:
      *kind = FTP_NAME_FILE;
      break;
    case tessory::ftp::NameKind::kFolder:
      *kind = FTP_NAME_FOLDER;
      break;
    case tessory::ftp::NameKind::kOther:
      *kind = FTP_NAME_OTHER;
      break;
    case tessory::ftp::NameKind::kNoFile:
      *kind = FTP_NAME_NO_FILE;
      break;
  }
  return TRUE;
}

BOOL FtpFindNameW(HINTERNET connection, LPCWSTR fileName,
                  WIN32_FIND_DATAW* findData) {
  if (findData == nullptr || fileName == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::u16string_view path = View(fileName);
  // rfind gives npos for a path with no "/", and npos + 1 wraps to 0. So "a.txt" is its own name,
  // "/pub/a.txt" gives "a.txt", and "/pub/" gives an empty name, which is refused.
  const std::u16string_view name = path.substr(path.rfind(u'/') + 1);
  // The name is checked in UTF-16 units before anything is sent. "." and ".." are refused because
  // a listing never gives them either.
  if (name.empty() || name.size() >= MAX_PATH || name == u"." ||
      name == u"..") {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::optional<FtpListEntry> entry;
  if (!WithPath(connection, fileName,
                [&entry](Connection& c, const std::string& bytes) {
                  return c.Entry(bytes, &entry);
                })) {
    return FALSE;
  }
  // A successful call with no entry means the server has nothing under that name.
  if (!entry) return Fail(ERROR_FILE_NOT_FOUND);
  FillCommon(*entry, findData);
  // The record's name comes from the caller's text, not the server's reply; its length was checked
  // above.
  std::memcpy(findData->cFileName, name.data(), name.size() * sizeof(char16_t));
  return TRUE;
}

HINTERNET FtpFindFirstFileW(HINTERNET connection, LPCWSTR searchFile,
                            WIN32_FIND_DATAW* findData, DWORD, DWORD_PTR) {
  const std::u16string_view pattern = View(searchFile);
  std::string narrow;
  if (!pattern.empty() && pattern.front() == u'/') {
    // A folder's path, in the server's character set.
    std::shared_ptr<Connection> c = LookupHandleOf<Connection>(connection);
    if (c == nullptr) return nullptr;
    // A folder path is encoded with the connection's character set, so non-ASCII folder names
    // work. FindFirst then looks the connection up again.
    if (!ToServerBytes(c->utf8(), pattern, &narrow)) {
      SetLastError(ERROR_INVALID_NAME);
      return nullptr;
    }
    return FindFirst(connection, narrow, findData, /*wide=*/true);
  }
  // The pattern is ASCII when it is one we accept; anything else fails.
  for (char16_t c : pattern) {
    // Non-ASCII units become 0x01, which no accepted pattern holds. A plain cast would turn
    // U+012A, whose low byte is 0x2A, into "*" and accept it.
    narrow += c < 0x80 ? static_cast<char>(c) : '\x01';
  }
  return FindFirst(connection, narrow, findData, /*wide=*/true);
}

HINTERNET FtpFindFirstFileA(HINTERNET connection, LPCSTR searchFile,
                            WIN32_FIND_DATAA* findData, DWORD, DWORD_PTR) {
  // The A form passes the caller's bytes unchanged; a null pattern becomes empty and lists the
  // current folder.
  return FindFirst(
      connection,
      searchFile == nullptr ? std::string_view() : std::string_view(searchFile),
      findData, /*wide=*/false);
}

BOOL InternetFindNextFileW(HINTERNET find, void* findData) {
  // The W and A forms differ only in the record type and the flag that FindNext compares with the
  // listing's.
  return FindNext<WIN32_FIND_DATAW>(find, findData, /*wide=*/true);
}

BOOL InternetFindNextFileA(HINTERNET find, void* findData) {
  return FindNext<WIN32_FIND_DATAA>(find, findData, /*wide=*/false);
}
