// A logged-in FTP connection and the one transfer that may be open on it.
//
// Every method of Connection and Transfer takes the connection's lock, so
// calls on a connection and on its transfer from different threads take
// turns (each network wait inside is bounded, ftp_limits.h). Paths and
// command arguments arrive as the server's bytes; the caller has already
// refused CR and LF.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wininet/ftp_control.h"
#include "platform/wininet/ftp_data.h"
#include "platform/wininet/ftp_handles.h"
#include "platform/wininet/ftp_list_parser.h"
#include "platform/wininet/ftp_passive_ahead.h"
#include "platform/wininet/ftp_security.h"

namespace tessory::ftp {

class Transfer;

// What a server has under one name (Connection::Lookup).
enum class NameKind {
  kAbsent,  // nothing of that name
  kFile,
  kFolder,
  kOther,   // an entry that is neither (a device, an unfollowed link)
  kNoFile,  // no file of that name; a folder or other entry may be there
};

class Connection final : public InternetObject,
                         public std::enable_shared_from_this<Connection> {
 public:
  static constexpr HandleKind kKind = HandleKind::kConnection;
  explicit Connection(bool utf8) : InternetObject(kKind), utf8_(utf8) {}
  ~Connection() override;

  // Connects, reads the greeting, logs in, sets binary mode, reads FEAT (and
  // turns UTF-8 on where the server wants that asked). Errors:
  // ERROR_INTERNET_INCORRECT_USER_NAME / _PASSWORD for a 530 reply to USER /
  // PASS, ERROR_INTERNET_LOGIN_FAILURE for other refusals of the login,
  // ERROR_INTERNET_EXTENDED_ERROR for an unexpected reply, and the errors of
  // FtpControl::Connect and ReadReply. Called once, before the connection is
  // shared.
  //
  // TLS as `security` says (ftp_security.h): implicit TLS before the
  // greeting, or AUTH TLS after it, then the certificate's trust, and
  // PBSZ 0 and PROT P after the login, so that every data connection is
  // TLS too. The user name and password go only after that; a login
  // refused for its security fails with the code its Refusal names, and
  // *refusal says what was refused.
  DWORD Open(const std::string& host, uint16_t port, const std::string& user,
             const std::string& password, const Security& security = {},
             Refusal* refusal = nullptr);

  bool utf8() const { return utf8_; }

  // Sends "verb argument" and expects a 2xx reply.
  DWORD Simple(const char* verb, const std::string& argument);
  // RNFR (3xx expected), then RNTO (2xx expected).
  DWORD Rename(const std::string& from, const std::string& to);
  // Any command line; a 2xx or 3xx reply is success.
  DWORD Raw(const std::string& line);

  // Sets the modification time of a file to `unixSeconds` (UTC): MFMT when
  // FEAT offered it, else the form of MDTM with a time before the path,
  // which some servers accept without saying so in FEAT. ERROR_NOT_SUPPORTED
  // when FEAT offered neither (nothing is sent); ERROR_INTERNET_EXTENDED_ERROR
  // when the server refuses (a missing file, or a server that does not take
  // the MDTM form).
  DWORD SetModified(const std::string& path, int64_t unixSeconds);
  // Sets the permission bits of `path` to `mode` (at most 07777) with
  // SITE CHMOD. ERROR_NOT_SUPPORTED when the server refuses the command as
  // one it does not know or does not allow (500, 502, 504): remembered for
  // the server, port and user, so that later calls on any connection to it
  // send nothing. ERROR_INTERNET_EXTENDED_ERROR for another refusal (a
  // missing file, a file the user may not change).
  DWORD SetMode(const std::string& path, uint32_t mode);
  // The modification time of a file (UTC, whole seconds) by MDTM: the time
  // the server's own listings derive theirs from. ERROR_NOT_SUPPORTED when
  // FEAT did not offer MDTM (nothing is sent); ERROR_INTERNET_EXTENDED_ERROR
  // when the server refuses or answers in another form.
  DWORD Modified(const std::string& path, int64_t* unixSeconds);

  // What the server has under `path`, asked on the control connection alone
  // (no data connection, no listing of the folder): MLST when FEAT offered
  // it, which tells files from folders, else SIZE, which servers answer for
  // files only (kNoFile when refused with 550). A 550 to MLST is kAbsent.
  // ERROR_NOT_SUPPORTED when FEAT offered neither (nothing is sent);
  // ERROR_INTERNET_EXTENDED_ERROR for any other reply, which says nothing
  // about the name (a refusal of the command, a busy server, an MLST reply
  // without the entry's type).
  DWORD Lookup(const std::string& path, NameKind* kind);

  // The entry the server has under `path`, as one MLST tells it (no data
  // connection, no listing of the folder): *entry is filled as a listing's
  // line would fill it (its name left empty), or left empty when the server
  // answers 550 or names an entry a listing leaves out (a device).
  // ERROR_NOT_SUPPORTED when FEAT did not offer MLST (nothing is sent);
  // ERROR_INTERNET_EXTENDED_ERROR for any other reply, or one without facts.
  DWORD Entry(const std::string& path, std::optional<FtpListEntry>* entry);

  // The offset the next retrieve starts at. It is sent as REST just before
  // that RETR (after EPSV), so the order never depends on how the server
  // treats commands in between; any other transfer or listing drops it.
  DWORD SetRestart(uint64_t offset);

  // Starts a retrieve or a store: EPSV/PASV, the data connection, REST when
  // one is pending, then RETR or STOR. A retrieve's preliminary reply must
  // come before this returns; a store's is read at its second write or at
  // its close, so a refusal of a store may show there.
  // ERROR_FTP_TRANSFER_IN_PROGRESS while another transfer is open;
  // ERROR_INTERNET_EXTENDED_ERROR when the server refuses.
  DWORD OpenTransfer(const std::string& path, bool write,
                     std::shared_ptr<Transfer>* out);

  // Lists the current folder (MLSD when FEAT offered it, else LIST), read
  // whole. Lines that yield no entry are left out (ftp_list_parser.h).
  // With `folder` (an absolute path), that folder instead, without
  // entering it where the server allows: "MLSD folder"; on a server without
  // MLSD, STAT's listing of it on the control connection (one round trip,
  // no data connection), else the folder is entered and listed. A path that
  // is not a folder fails as an entry refused does.
  DWORD List(std::vector<FtpListEntry>* out, const std::string& folder = {});

  // True when the connection can carry the next command at once: open, no
  // transfer or listing in progress, and nothing unasked from the server (a
  // session the server ended is closed here). Sends nothing.
  bool Ready();

  // Ends the connection: an open transfer is cut off (it reports
  // ERROR_FTP_DROPPED), QUIT is sent without waiting, the socket closed.
  void Close();

  // Makes the connection use PASV from the start, as it does after a server
  // refuses EPSV.
  void UsePasvForTesting();

  // Whether the passive port of the next transfer is asked as soon as the
  // last one has ended (ftp_passive_ahead.h); on by default.
  void SetPassiveAhead(bool on);
  // EPSV and PASV commands sent on the connection so far, and how many of
  // them were waited for (not asked ahead).
  int PassiveCommandsSentForTesting();
  int PassiveCommandsWaitedForTesting();
  // Raw, but without forgetting a passive port asked ahead: a command the
  // client does not know to change the server's listener.
  DWORD RawBesideAheadForTesting(const std::string& line);

 private:
  friend class Transfer;

  DWORD UsableLocked() const;
  // STAT's listing of `folder` (List); *listed false when the server gave
  // none (nothing is left in *out then) and the folder is to be entered.
  DWORD ListByStatLocked(const std::string& folder,
                         std::vector<FtpListEntry>* out, bool* listed);
  // Starts a transfer's data connection (StartData), and sends `verb` over
  // it (SendOverPassiveData). When the port asked ahead turns out stale
  // (the connect failed and the server refused the command with a 4xx
  // reply), a new port is asked for and the command sent again, once.
  // `beforeSend` runs between the two (REST).
  DWORD StartAndSendLocked(Socket* data, const char* verb,
                           const std::string& argument, bool readReply,
                           FtpReply* reply,
                           const std::function<DWORD()>& beforeSend);
  // Asks for the next transfer's passive port (ftp_passive_ahead.h).
  void AskAheadLocked();

  // Guards every member below, and the state of the open transfer. Held for
  // the whole of each call, including its network waits. Taken alone: no
  // other lock is taken while it is held except the handle table's.
  std::mutex mutex_;
  FtpControl control_;
  FtpFeatures features_;
  std::string serverKey_;        // "user@host:port", set by Open
  bool listAllRefused_ = false;  // the server refused "LIST -a"
  bool statRefused_ = false;     // STAT of a folder is no listing here
  PassiveCommand passive_ = PassiveCommand::kEpsv;
  PassiveAhead ahead_;
  std::optional<uint64_t> restart_;
  Transfer* transfer_ = nullptr;  // the open transfer; it unlinks itself
  bool closed_ = false;
  const bool utf8_;
};

// A retrieve or a store in progress. Reads fill the whole buffer unless the
// file ends first; at the end the server's final reply must be a success.
class Transfer final : public InternetObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kTransfer;
  Transfer(std::shared_ptr<Connection> connection, Socket data, bool write,
           bool firstReplyRead, bool finalReplyRead);
  ~Transfer() override;

  bool write() const { return write_; }
  DWORD Read(void* buffer, size_t size, size_t* read);
  DWORD Write(const void* buffer, size_t size);

  // Ends the transfer. A store: the data connection is closed and the
  // server's final reply decides; anything but a 2xx reply (or no reply) is
  // a failure, as is any earlier failed write. A retrieve ended early: the
  // data connection is closed and the transfer aborted (ftp_abort.h), so
  // the control connection stays in step and carries the next command (or
  // is closed when the server's replies do not come in step); that is not a
  // failure.
  DWORD Close();

 private:
  friend class Connection;
  enum class State { kOpen, kEnded, kFailed, kClosed };

  // Records a failure of the data connection. The server answers a broken
  // transfer on the control connection; that reply is read now unless the
  // failure was a time-out or a cancel, in which case the control connection is
  // closed rather than made to wait once more.
  void FailLocked(DWORD error);
  // Reads the final reply if it has not come yet (skipping a first reply
  // that was not read, which may also be a refusal); *code, when given,
  // is the reply's code (0 when none was read).
  DWORD FinishLocked(int* code = nullptr);
  // A store's first reply, read before its second block goes out: a
  // preliminary reply lets the store go on; a refusal fails it. A passing
  // 425 starts the store again (StartStoreAgainLocked).
  DWORD ReadFirstReplyLocked();
  // After a passing 425 to the store (no byte of it was taken): pauses
  // (DataBusyPause), then a new data connection, the store command again
  // and the first block again. False when the retries are used up or the
  // new start failed (the transfer has failed then).
  bool StartStoreAgainLocked();
  // The data connection's end: TLS's own end of stream where it is TLS,
  // then the close. The TLS end's error, or 0.
  DWORD EndDataLocked();
  // The connection is closing under the transfer.
  void CutOffLocked();

  const std::shared_ptr<Connection> connection_;
  Socket data_;
  const bool write_;
  bool firstReplyRead_;
  bool wrote_ = false;  // a block has gone out
  // A store's name, and its first block while the server has not yet
  // accepted the store: what a passing 425 sends again.
  std::string storePath_;
  std::string firstBlock_;
  int busyAttempts_ = 0;  // passing 425s to the store so far
  bool finalReplyRead_;
  State state_ = State::kOpen;
  DWORD failure_ = 0;
};

}  // namespace tessory::ftp
