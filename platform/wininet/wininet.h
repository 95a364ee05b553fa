// The FTP client that stands where the system's internet library stands:
// sessions, connections, transfers and listings as handles.
//
// Every call sets the thread's last-error value on failure. Handles:
// InternetOpenW gives a session (never needs closing), InternetConnectW a
// logged-in connection, FtpOpenFileW a transfer on a connection (one at a
// time per connection), FtpFindFirstFile* a listing. InternetCloseHandle
// closes any of them; closing a write transfer completes the upload and
// returns FALSE when the server did not accept it. A connection and the
// transfer or listing opened on it must not be used from two threads at the
// same time; different connections are independent.
//
// Every network wait is bounded (platform/wininet/ftp_limits.h): a server
// that stops answering fails the call with ERROR_INTERNET_TIMEOUT. After a
// time-out or a broken reply the connection is closed and its later calls
// fail with ERROR_FTP_DROPPED. Passive mode and binary transfers always,
// whatever the flags say. A path holding CR or LF, or a character the
// server's character set lacks, fails with ERROR_INVALID_NAME before anything
// is sent. A request the server refuses fails with
// ERROR_INTERNET_EXTENDED_ERROR.
#pragma once

#include "platform/win32/types.h"
#include "platform/wininet/ftp_security.h"

using HINTERNET = void*;

constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_SERVICE_FTP = 1;
constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 0x2;
constexpr WORD INTERNET_DEFAULT_FTP_PORT = 21;

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy,
                        LPCWSTR proxyBypass, DWORD flags);

// Forgets what servers showed of themselves (a command refused, an odd
// answer): a new connection learns it again, since another server may
// listen at the same address by then. Our own call.
void FtpForgetServerFacts();

// Names of the files on the server: the W calls encode every path they send
// and decode every name they list in this character set. Set on the session;
// connections take it when they are made. Default: the ANSI code page.
void FtpSetSessionUtf8(HINTERNET session, BOOL utf8);

// TLS on the session's connections: the mode and the known-NAS store
// (platform/wininet/ftp_security.h). Set on the session; connections take it
// when they are made. Default: auto, with no store (only certificates the
// system's authorities vouch for are trusted). Our own call.
void FtpSetSessionSecurity(HINTERNET session,
                           const tessory::ftp::Security& security);
// What the last login on the session refused for its security (kind kNone
// when none was): the certificate's fingerprints, or why TLS was missing.
// Our own call.
tessory::ftp::Refusal FtpGetSessionRefusal(HINTERNET session);

// Connects (bounded time), reads the greeting, secures the connection as the
// session's security says, logs in, sets binary mode.
// Fails with 12007 (name does not resolve), 12005 (invalid server name),
// 12013/12014 (user or password rejected), 12045 (a certificate never
// accepted), 12169 (a certificate other than the accepted one), 12157 (the
// TLS handshake failed), 12171 (TLS missing where it is due), or another
// code.
HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, WORD port,
                           LPCWSTR userName, LPCWSTR password, DWORD service,
                           DWORD flags, DWORD_PTR context);

// GENERIC_READ: a retrieve, starting at the offset of a "REST n" sent just
// before with FtpCommandW. GENERIC_WRITE: a store that replaces the file.
// A retrieve fails here when the server refuses it (a missing file). A
// store's first block travels beside the server's first reply, so a store
// the server refuses (a folder the user may not write) fails at its second
// InternetWriteFile or at InternetCloseHandle instead. While a transfer is
// open, other calls on its connection fail with ERROR_FTP_TRANSFER_IN_PROGRESS.
// Closing the connection first is allowed: the transfer then fails, and closing
// a store reports it as not accepted.
HINTERNET FtpOpenFileW(HINTERNET connection, LPCWSTR fileName, DWORD access,
                       DWORD flags, DWORD_PTR context);
BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD toRead,
                      DWORD* read);  // *read 0 at the end of the file
BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD toWrite,
                       DWORD* written);
BOOL InternetCloseHandle(HINTERNET handle);

// "REST n" sets the offset of the next retrieve on the connection (sent to
// the server just before that retrieve; a server that refuses it fails the
// open). Any other command is sent as it is and succeeds on a 2xx or 3xx
// reply. Commands that answer over a data connection (expectResponse TRUE)
// fail with ERROR_INVALID_PARAMETER.
BOOL FtpCommandW(HINTERNET connection, BOOL expectResponse, DWORD flags,
                 LPCWSTR command, DWORD_PTR context, HINTERNET* ftpCommand);
// TRUE when the connection can take the next command at once: logged in, no
// transfer open, and nothing sent by the server unasked (servers speak
// between commands only to end the session; such a connection is closed
// here and answers FALSE from then on). Sends nothing and never waits.
BOOL FtpConnectionReady(HINTERNET connection);
BOOL FtpSetCurrentDirectoryW(HINTERNET connection, LPCWSTR directory);
BOOL FtpCreateDirectoryW(HINTERNET connection, LPCWSTR directory);
BOOL FtpRemoveDirectoryW(HINTERNET connection, LPCWSTR directory);
BOOL FtpDeleteFileW(HINTERNET connection, LPCWSTR fileName);
BOOL FtpRenameFileW(HINTERNET connection, LPCWSTR existing, LPCWSTR target);

// Ends, within a fraction of a second, every call in progress on every
// connection: each fails with ERROR_INTERNET_OPERATION_CANCELLED and its
// connection is dropped. Calls that begin afterwards are not affected. For
// the end of a mount, when requests still wait on a server that does not
// finish. Our own call, like FtpSetFileTimeW.
void FtpCancelCallsInProgress();

// Sets the modification time of a file on the server to `lastWrite` (UTC,
// whole seconds; the fraction is dropped), with MFMT when the server offers
// it in FEAT, else with the form of MDTM that takes a time. Fails with
// ERROR_NOT_SUPPORTED when FEAT offers neither (nothing is sent),
// ERROR_INVALID_PARAMETER for a time before 1970 or after 9999, and
// ERROR_INTERNET_EXTENDED_ERROR when the server refuses (a missing file, or
// a server that does not take the MDTM form); nothing is changed then.
// Not a call of the system's internet library: our own, in its style.
BOOL FtpSetFileTimeW(HINTERNET connection, LPCWSTR fileName,
                     const FILETIME* lastWrite);
// Sets the permission bits of a file or folder on the server (`mode` at most
// 07777) with SITE CHMOD. Fails with ERROR_NOT_SUPPORTED when the server
// refuses the command itself (it does not offer it, or not to this user):
// remembered for the server, port and user, whose later calls fail so at
// once with nothing sent; ERROR_INTERNET_EXTENDED_ERROR when it refuses it
// for this name (missing, not the user's); ERROR_INVALID_PARAMETER for a
// larger mode. Our own call, like FtpSetFileTimeW.
BOOL FtpSetFileModeW(HINTERNET connection, LPCWSTR fileName, DWORD mode);
// The modification time of a file on the server (UTC, whole seconds), asked
// with MDTM. Fails with ERROR_NOT_SUPPORTED when FEAT does not offer MDTM
// (nothing is sent) and ERROR_INTERNET_EXTENDED_ERROR when the server
// refuses (a missing file). Our own call, like FtpSetFileTimeW.
BOOL FtpGetFileTimeW(HINTERNET connection, LPCWSTR fileName,
                     FILETIME* lastWrite);

// What the server has under one name, asked about that name alone on the
// control connection (one command, no data connection): MLST when FEAT
// offers it, else SIZE. *kind is one of the FTP_NAME_ values. SIZE is
// answered for files only, so without MLST a refusal (550) is
// FTP_NAME_NO_FILE: no file, but a folder of that name may be there. Fails
// with ERROR_NOT_SUPPORTED when FEAT offers neither (nothing is sent) and
// ERROR_INTERNET_EXTENDED_ERROR for a reply that says nothing about the
// name (the command refused otherwise than with 550). Our own call, like
// FtpSetFileTimeW.
constexpr DWORD FTP_NAME_ABSENT = 0;   // nothing of that name
constexpr DWORD FTP_NAME_FILE = 1;     // a file
constexpr DWORD FTP_NAME_FOLDER = 2;   // a folder
constexpr DWORD FTP_NAME_OTHER = 3;    // an entry that is neither
constexpr DWORD FTP_NAME_NO_FILE = 4;  // no file; perhaps a folder or other
BOOL FtpLookupNameW(HINTERNET connection, LPCWSTR fileName, DWORD* kind);

// The find data of the one entry the server has under `fileName`, asked
// with MLST on the control connection (one command, no data connection),
// filled as a listing fills it, its name the last part of `fileName`.
// Fails with ERROR_FILE_NOT_FOUND when the server has no such entry (550,
// or an entry a listing leaves out), ERROR_NOT_SUPPORTED when FEAT does not
// offer MLST (nothing is sent) and ERROR_INTERNET_EXTENDED_ERROR for a
// reply that says nothing about the name. Our own call, like
// FtpSetFileTimeW.
BOOL FtpFindNameW(HINTERNET connection, LPCWSTR fileName,
                  WIN32_FIND_DATAW* findData);

// Listings of the current folder (pattern "*"), or of the folder whose
// absolute path is the pattern (starting with "/"; the A call takes it in
// the server's bytes), listed without entering it where the server allows
// (Connection::List): a path that is not a folder fails. No handle and last
// error 18 (ERROR_NO_MORE_FILES) for an empty folder; the next call fails with
// 18 at the end. The A calls hand the names' bytes through unchanged. Each
// record: the name, FILE_ATTRIBUTE_DIRECTORY for folders and
// FILE_ATTRIBUTE_NORMAL for files, the size (0 for folders), the
// modification time (UTC) as last-write, creation and last-access time,
// in dwReserved0 the permission bits (07777) with FTP_FIND_MODE_KNOWN when
// the listing gave them (else 0), dwReserved1 0, an empty alternate name. "."
// and ".." are never listed, nor names that hold "/", "\" or NUL or do not fit
// the record. The listing is read whole by the first call, so the connection is
// free again at once.
constexpr DWORD FTP_FIND_MODE_KNOWN = 0x80000000u;
HINTERNET FtpFindFirstFileW(HINTERNET connection, LPCWSTR searchFile,
                            WIN32_FIND_DATAW* findData, DWORD flags,
                            DWORD_PTR context);
HINTERNET FtpFindFirstFileA(HINTERNET connection, LPCSTR searchFile,
                            WIN32_FIND_DATAA* findData, DWORD flags,
                            DWORD_PTR context);
BOOL InternetFindNextFileW(HINTERNET find, void* findData);  // WIN32_FIND_DATAW
BOOL InternetFindNextFileA(HINTERNET find, void* findData);  // WIN32_FIND_DATAA
