#include "platform/wininet/ftp_connection.h"

#include <time.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_abort.h"
#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/ftp_tls_login.h"
#include "platform/wininet/server_set.h"

namespace tessory::ftp {
namespace {

constexpr size_t kListingChunk = 64 * 1024;

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// YYYYMMDDHHMMSS in UTC, the time format of MDTM and MFMT.
std::string FormatFtpTime(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec);
  return text;
}

// "213 YYYYMMDDHHMMSS[.fff]": the answer to a question about a file's time.
bool IsQueryAnswer(const std::string& text) {
  if (text.size() < 18 || text.compare(0, 4, "213 ") != 0) return false;
  size_t digits = 0;
  while (4 + digits < text.size() &&
         std::isdigit(static_cast<unsigned char>(text[4 + digits]))) {
    ++digits;
  }
  return digits == 14 && (4 + digits == text.size() || text[4 + digits] == '.');
}

// The seconds since 1970 of a query answer (IsQueryAnswer), read as UTC.
int64_t QueryAnswerTime(const std::string& text) {
  auto field = [&](size_t at, size_t length) {
    return std::stoi(text.substr(4 + at, length));
  };
  tm utc{};
  utc.tm_year = field(0, 4) - 1900;
  utc.tm_mon = field(4, 2) - 1;
  utc.tm_mday = field(6, 2);
  utc.tm_hour = field(8, 2);
  utc.tm_min = field(10, 2);
  utc.tm_sec = field(12, 2);
  return static_cast<int64_t>(timegm(&utc));
}

// The servers that refused SITE CHMOD as a command.
ServerSet& Refusals() {
  static ServerSet* refusals = new ServerSet;
  return *refusals;
}

// A reply that refuses the command itself rather than its use on a file:
// not known (500), not implemented (502), not for that argument (504).
bool RefusesCommand(int code) {
  return code == 500 || code == 502 || code == 504;
}

// A command line that may open, move or close the server's passive
// listener, or use it: a port asked ahead is not used after it.
bool TouchesPassivePort(std::string_view line) {
  std::string verb;
  for (char c : line.substr(0, line.find(' '))) {
    verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  static const std::set<std::string, std::less<>> kVerbs = {
      "ABOR", "APPE", "AUTH", "CCC",  "EPRT", "EPSV", "LIST",
      "LPRT", "LPSV", "MLSD", "NLST", "PASS", "PASV", "PORT",
      "PROT", "REIN", "RETR", "SPSV", "STOR", "STOU", "USER"};
  return kVerbs.count(verb) != 0;
}

}  // namespace

Connection::~Connection() { Close(); }

DWORD Connection::Open(const std::string& host, uint16_t port,
                       const std::string& user, const std::string& password,
                       const Security& security, Refusal* refusal) {
  std::lock_guard<std::mutex> lock(mutex_);
  serverKey_ = user + "@" + host + ":" + std::to_string(port);
  OperationScope operation(control_);
  Refusal ignored;
  if (refusal == nullptr) refusal = &ignored;
  *refusal = Refusal();
  refusal->nas = KnownNasKey(host, port);
  DWORD err = control_.Connect(host, port);
  if (err != 0) return err;
  FtpReply reply;
  if (security.mode == TlsMode::kImplicit) {
    err = SecureControl(control_, security, refusal);
    if (err != 0) return err;
  }
  err = control_.ReadFinalReply(&reply);  // skips "120 ready in n minutes"
  if (err != 0) return err;
  if (!reply.ok()) return ERROR_INTERNET_EXTENDED_ERROR;
  if (security.mode != TlsMode::kImplicit) {
    err = NegotiateExplicitTls(control_, security, refusal);
    if (err != 0) return err;
  }

  err = control_.Command("USER", user, &reply);
  if (err != 0) return err;
  if (reply.code == 530) return ERROR_INTERNET_INCORRECT_USER_NAME;
  if (reply.intermediate()) {
    err = control_.Command("PASS", password, &reply);
    if (err != 0) return err;
    if (reply.code == 530) return ERROR_INTERNET_INCORRECT_PASSWORD;
  }
  if (!reply.ok()) return ERROR_INTERNET_LOGIN_FAILURE;

  if (control_.secure()) {
    // Every data connection under TLS too.
    err = control_.Command("PBSZ", "0", &reply);
    if (err != 0) return err;
    if (!reply.ok()) return ERROR_INTERNET_EXTENDED_ERROR;
    err = control_.Command("PROT", "P", &reply);
    if (err != 0) return err;
    if (!reply.ok()) return ERROR_INTERNET_EXTENDED_ERROR;
  }

  err = control_.Command("TYPE", "I", &reply);
  if (err != 0) return err;
  if (!reply.ok()) return ERROR_INTERNET_EXTENDED_ERROR;

  err = control_.Command("FEAT", {}, &reply);
  if (err != 0) return err;
  if (reply.ok()) features_ = ParseFeatures(reply.text);
  if (utf8_ && features_.utf8) {
    // Some servers read paths as UTF-8 only when asked to; the answer does
    // not matter, the names are sent as UTF-8 either way.
    err = control_.Command("OPTS", "UTF8 ON", &reply);
    if (err != 0) return err;
  }
  AskAheadLocked();
  return 0;
}

DWORD Connection::UsableLocked() const {
  if (closed_ || !control_.usable()) return ERROR_FTP_DROPPED;
  if (transfer_ != nullptr) return ERROR_FTP_TRANSFER_IN_PROGRESS;
  return 0;
}

DWORD Connection::Simple(const char* verb, const std::string& argument) {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  OperationScope operation(control_);
  FtpReply reply;
  err = control_.Command(verb, argument, &reply);
  if (err != 0) return err;
  return reply.ok() ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
}

DWORD Connection::Rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  OperationScope operation(control_);
  FtpReply reply;
  err = control_.Command("RNFR", from, &reply);
  if (err != 0) return err;
  if (!reply.intermediate()) return ERROR_INTERNET_EXTENDED_ERROR;
  err = control_.Command("RNTO", to, &reply);
  if (err != 0) return err;
  return reply.ok() ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
}

DWORD Connection::Raw(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  OperationScope operation(control_);
  if (TouchesPassivePort(line)) ahead_.Forget();
  FtpReply reply;
  err = control_.Command(line, {}, &reply);
  if (err != 0) return err;
  return reply.ok() || reply.intermediate() ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
}

DWORD Connection::SetModified(const std::string& path, int64_t unixSeconds) {
  // Four-digit years only, as the commands' format has them.
  constexpr int64_t kYear10000 = 253402300800;
  if (unixSeconds < 0 || unixSeconds >= kYear10000) {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  const bool mfmt = features_.mfmt;
  if (!mfmt && !features_.mdtm) return ERROR_NOT_SUPPORTED;
  const std::string time = FormatFtpTime(unixSeconds);
  OperationScope operation(control_);
  FtpReply reply;
  err = control_.Command(mfmt ? "MFMT" : "MDTM", time + " " + path, &reply);
  if (err != 0) return err;
  if (!reply.ok()) return ERROR_INTERNET_EXTENDED_ERROR;
  // A server without the setting form of MDTM reads the whole argument as a
  // name: it answers that no such file exists, or — were there a file of
  // that name — with its time, which answers a question and changes nothing.
  return !mfmt && IsQueryAnswer(reply.text) ? ERROR_NOT_SUPPORTED : 0;
}

DWORD Connection::SetMode(const std::string& path, uint32_t mode) {
  if (mode > 07777) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  if (Refusals().Has(serverKey_)) return ERROR_NOT_SUPPORTED;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", mode);
  OperationScope operation(control_);
  FtpReply reply;
  err = control_.Command("SITE", std::string("CHMOD ") + octal + " " + path,
                         &reply);
  if (err != 0) return err;
  if (reply.ok()) return 0;
  if (RefusesCommand(reply.code)) {
    Refusals().Add(serverKey_);
    return ERROR_NOT_SUPPORTED;
  }
  return ERROR_INTERNET_EXTENDED_ERROR;
}

DWORD Connection::Modified(const std::string& path, int64_t* unixSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  if (!features_.mdtm) return ERROR_NOT_SUPPORTED;
  OperationScope operation(control_);
  FtpReply reply;
  err = control_.Command("MDTM", path, &reply);
  if (err != 0) return err;
  if (!reply.ok() || !IsQueryAnswer(reply.text)) {
    return ERROR_INTERNET_EXTENDED_ERROR;
  }
  *unixSeconds = QueryAnswerTime(reply.text);
  return 0;
}

namespace {

std::string Lowered(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The entry's type in an MLST reply: the facts line (the one that starts
// with a space) holds "type=...;" among its facts. Empty when there is none.
std::string MlstType(std::string_view text) {
  for (std::string_view line : IndentedLines(text)) {
    // The facts end at the first space; the name follows.
    line = line.substr(0, line.find(' '));
    size_t at = 0;
    while (at < line.size()) {
      size_t next = line.find(';', at);
      if (next == std::string_view::npos) next = line.size();
      const std::string_view fact = line.substr(at, next - at);
      at = next + 1;
      if (fact.size() > 5 && Lowered(fact.substr(0, 5)) == "type=") {
        return Lowered(fact.substr(5));
      }
    }
  }
  return {};
}

}  // namespace

DWORD Connection::Lookup(const std::string& path, NameKind* kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  const bool mlst = features_.mlsd;
  if (!mlst && !features_.size) return ERROR_NOT_SUPPORTED;
  OperationScope operation(control_);
  FtpReply reply;
  err = control_.Command(mlst ? "MLST" : "SIZE", path, &reply);
  if (err != 0) return err;
  if (reply.code == 550) {
    *kind = mlst ? NameKind::kAbsent : NameKind::kNoFile;
    return 0;
  }
  if (!reply.ok()) return ERROR_INTERNET_EXTENDED_ERROR;
  if (!mlst) {
    *kind = NameKind::kFile;
    return 0;
  }
  const std::string type = MlstType(reply.text);
  if (type.empty()) return ERROR_INTERNET_EXTENDED_ERROR;
  *kind = type == "file" ? NameKind::kFile
          : type == "dir" || type == "cdir" || type == "pdir"
              ? NameKind::kFolder
              : NameKind::kOther;
  return 0;
}

DWORD Connection::Entry(const std::string& path,
                        std::optional<FtpListEntry>* entry) {
  entry->reset();
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  if (!features_.mlsd) return ERROR_NOT_SUPPORTED;
  OperationScope operation(control_);
  FtpReply reply;
  err = control_.Command("MLST", path, &reply);
  if (err != 0) return err;
  if (reply.code == 550) return 0;
  if (!reply.ok()) return ERROR_INTERNET_EXTENDED_ERROR;
  const std::string type = MlstType(reply.text);
  if (type.empty()) return ERROR_INTERNET_EXTENDED_ERROR;
  for (std::string_view line : IndentedLines(reply.text)) {
    // The facts, with the folder's own type ("cdir", which some servers
    // give the folder asked about) read as any folder's, and a name of our
    // own: the one the reply carries is the path, which no listing line
    // may hold.
    std::string facts(line.substr(0, line.find(' ')));
    const std::string lowered = Lowered(facts);
    for (const char* own : {"type=cdir;", "type=pdir;"}) {
      const size_t at = lowered.find(own);
      if (at != std::string::npos) facts.replace(at, 10, "type=dir;");
    }
    if (facts.find('=') == std::string::npos) continue;
    *entry = ParseMlsdLine(facts + " x");
    if (*entry) (*entry)->name.clear();
    return 0;
  }
  return ERROR_INTERNET_EXTENDED_ERROR;
}

DWORD Connection::SetRestart(uint64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  const DWORD err = UsableLocked();
  if (err != 0) return err;
  restart_ = offset;
  return 0;
}

DWORD Connection::OpenTransfer(const std::string& path, bool write,
                               std::shared_ptr<Transfer>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  OperationScope operation(control_);
  const std::optional<uint64_t> restart = restart_;
  restart_.reset();
  Socket data;
  FtpReply reply;
  const auto rest = [&]() -> DWORD {
    if (write || !restart || *restart == 0) return 0;
    // Asked while the data connection is on its way.
    FtpReply restReply;
    const DWORD restErr =
        control_.Command("REST", std::to_string(*restart), &restReply);
    if (restErr != 0) return restErr;
    // A server that cannot restart would send the file from its start.
    return restReply.intermediate() ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
  };
  // A passing 425 (the server's passive ports ran out for a moment) is
  // tried again on this connection.
  for (int attempt = 0;; ++attempt) {
    // A store's first block goes out beside the server's first reply
    // instead of after it (Transfer::Write): for a small file that is a
    // round trip of three.
    err = StartAndSendLocked(&data, write ? "STOR" : "RETR", path,
                             /*readReply=*/!write, &reply, rest);
    if (err == kDataConnectionBusy && DataBusyPause(control_, attempt)) {
      continue;
    }
    if (err == kDataConnectionBusy) return ERROR_INTERNET_EXTENDED_ERROR;
    if (err != 0) return err;
    if (reply.code != kDataBusyReply || !DataBusyPause(control_, attempt)) {
      break;
    }
  }
  const bool replyRead = reply.code != 0;
  if (replyRead && !reply.preliminary() && !reply.ok()) {
    return ERROR_INTERNET_EXTENDED_ERROR;
  }
  auto transfer = std::make_shared<Transfer>(
      shared_from_this(), std::move(data), write,
      /*firstReplyRead=*/replyRead, /*finalReplyRead=*/reply.ok());
  if (write) transfer->storePath_ = path;
  transfer_ = transfer.get();
  *out = std::move(transfer);
  return 0;
}

DWORD Connection::ListByStatLocked(const std::string& folder,
                                   std::vector<FtpListEntry>* out,
                                   bool* listed) {
  *listed = false;
  if (statRefused_) return 0;
  FtpReply reply;
  DWORD err =
      control_.Command("STAT", listAllRefused_ ? folder : "-a " + folder,
                       &reply, kMaxListingBytes);
  if (err != 0) return err;
  // 212 and 213 carry a folder's or a file's status; anything else (the
  // server's own status, 211, or a refusal) is no listing.
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= reply.text.size();) {
    size_t end = reply.text.find('\n', start);
    if (end == std::string::npos) end = reply.text.size();
    lines.push_back(std::string_view(reply.text).substr(start, end - start));
    start = end + 1;
  }
  if ((reply.code != 212 && reply.code != 213) || lines.size() < 2) {
    statRefused_ = true;
    return 0;
  }
  // The lines between the first and the last are the listing's.
  const int64_t now = NowUnix();
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::optional<FtpListEntry> entry =
        ParseListingLine(lines[i], ListingFormat::kList, now);
    if (entry) out->push_back(std::move(*entry));
  }
  // A server lists a file, or nothing for a missing path, under the same
  // reply: an empty listing, or one of a single file of the folder's own
  // name, is believed only once the folder is entered.
  const std::string_view own =
      std::string_view(folder).substr(folder.rfind('/') + 1);
  if (out->empty() || (out->size() == 1 && !out->front().isFolder &&
                       out->front().name == own)) {
    err = control_.Command("CWD", folder, &reply);
    if (err != 0) return err;
    if (!reply.ok()) {
      out->clear();
      return ERROR_INTERNET_EXTENDED_ERROR;
    }
  }
  *listed = true;
  return 0;
}

DWORD Connection::List(std::vector<FtpListEntry>* out,
                       const std::string& folder) {
  out->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  // The whole listing, its data included, is one operation: a server that
  // trickles it cannot hold the caller past the deadline.
  OperationScope operation(control_);
  restart_.reset();
  const ListingFormat format =
      features_.mlsd ? ListingFormat::kMlsd : ListingFormat::kList;
  if (!folder.empty() && format == ListingFormat::kList) {
    bool listed = false;
    err = ListByStatLocked(folder, out, &listed);
    if (err != 0 || listed) return err;
    // Entered, and listed as the current folder.
    FtpReply entered;
    err = control_.Command("CWD", folder, &entered);
    if (err != 0) return err;
    if (!entered.ok()) return ERROR_INTERNET_EXTENDED_ERROR;
  }
  const std::string argument =
      format == ListingFormat::kMlsd ? folder : std::string();
  // A plain LIST leaves out names that start with a dot on most servers, yet
  // such files exist, take part in renames and keep folders from being
  // removed: ask for them with "-a", and fall back to a plain LIST for a
  // server that refuses the option.
  Socket data;
  FtpReply reply;
  for (int busy = 0;;) {
    const char* command = format == ListingFormat::kMlsd ? "MLSD"
                          : listAllRefused_              ? "LIST"
                                                         : "LIST -a";
    err = StartAndSendLocked(&data, command, argument, /*readReply=*/true,
                             &reply, {});
    // A passing 425 (the server's passive ports ran out for a moment) is
    // tried again on this connection.
    if (err == kDataConnectionBusy && DataBusyPause(control_, busy++)) {
      continue;
    }
    if (err == kDataConnectionBusy) return ERROR_INTERNET_EXTENDED_ERROR;
    if (err != 0) return err;
    if (reply.preliminary() || reply.ok()) break;
    if (reply.code == kDataBusyReply && DataBusyPause(control_, busy++)) {
      data.Close();
      continue;
    }
    if (format == ListingFormat::kMlsd || listAllRefused_ || reply.code < 500) {
      return ERROR_INTERNET_EXTENDED_ERROR;
    }
    listAllRefused_ = true;
    data.Close();
  }
  const bool finalReplyRead = reply.ok();

  std::string bytes;
  const int idleMs = CurrentTimeLimits().dataIdleMs;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + kListingChunk);
    size_t got = 0;
    const Deadline& deadline = control_.operationDeadline();
    err = deadline.passed()
              ? deadline.Error()
              : ReceiveSome(data, bytes.data() + at, kListingChunk, idleMs,
                            &got, deadline);
    bytes.resize(at + got);
    if (err == 0 && got == 0) break;
    if (err == 0 && bytes.size() > kMaxListingBytes) {
      err = ERROR_INTERNET_EXTENDED_ERROR;
    }
    if (err != 0) {
      // The server answers the broken listing on the control connection;
      // after a time-out it is not waited for again.
      data.Close();
      if (err == ERROR_INTERNET_TIMEOUT ||
          err == ERROR_INTERNET_OPERATION_CANCELLED) {
        control_.Break();
      } else if (!finalReplyRead) {
        control_.ReadFinalReply(&reply);
      }
      return err;
    }
  }
  data.Close();
  if (!finalReplyRead) {
    err = control_.ReadFinalReply(&reply);
    if (err != 0) return err;
    if (!reply.ok()) return ERROR_INTERNET_EXTENDED_ERROR;
  }
  AskAheadLocked();

  const int64_t now = NowUnix();
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::optional<FtpListEntry> entry = ParseListingLine(
        std::string_view(bytes).substr(start, end - start), format, now);
    if (entry) out->push_back(std::move(*entry));
    start = end + 1;
  }
  return 0;
}

bool Connection::Ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (UsableLocked() != 0) return false;
  return control_.IdleAndOpen();
}

void Connection::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (transfer_ != nullptr) {
    transfer_->CutOffLocked();
    transfer_ = nullptr;
  } else if (control_.usable()) {
    // Polite, not waited for: the reply would only delay the caller.
    control_.Send("QUIT");
  }
  control_.Break();
}

void Connection::UsePasvForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  passive_ = PassiveCommand::kPasv;
}

void Connection::SetPassiveAhead(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  ahead_.set_enabled(on);
  if (!on) ahead_.Forget();
}

int Connection::PassiveCommandsSentForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return control_.passiveCommandsSent();
}

int Connection::PassiveCommandsWaitedForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return control_.passiveCommandsSent() - control_.passiveCommandsOwed();
}

DWORD Connection::RawBesideAheadForTesting(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD err = UsableLocked();
  if (err != 0) return err;
  OperationScope operation(control_);
  FtpReply reply;
  err = control_.Command(line, {}, &reply);
  if (err != 0) return err;
  return reply.ok() || reply.intermediate() ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
}

DWORD Connection::StartAndSendLocked(Socket* data, const char* verb,
                                     const std::string& argument,
                                     bool readReply, FtpReply* reply,
                                     const std::function<DWORD()>& beforeSend) {
  for (bool retried = false;; retried = true) {
    data->Close();
    bool fromAhead = false;
    DWORD err =
        StartData(control_, ahead_, &passive_, serverKey_, data, &fromAhead);
    if (err != 0) return err;
    if (beforeSend) {
      err = beforeSend();
      if (err != 0) return err;
    }
    bool connectFailed = false;
    err = SendOverPassiveData(control_, *data, verb, argument, readReply, reply,
                              &connectFailed);
    // The port asked ahead was no longer the server's: the connect failed
    // and the server refused the command for want of a data connection
    // (4xx), so that it has done nothing. Asked again the normal way. A
    // lasting refusal (550, no such file) is the caller's: a server may
    // close its port as it refuses, failing a TLS handshake on the way. So
    // is a 425 to a connect that went through, as a server short of ports.
    const bool stale = connectFailed && reply->code >= 400 &&
                       reply->code < 500 &&
                       (err == 0 || err == ERROR_INTERNET_EXTENDED_ERROR);
    if (!fromAhead || retried || !stale || !control_.usable()) return err;
  }
}

void Connection::AskAheadLocked() {
  ahead_.Ask(control_, passive_, serverKey_);
}

Transfer::Transfer(std::shared_ptr<Connection> connection, Socket data,
                   bool write, bool firstReplyRead, bool finalReplyRead)
    : InternetObject(kKind),
      connection_(std::move(connection)),
      data_(std::move(data)),
      write_(write),
      firstReplyRead_(firstReplyRead),
      finalReplyRead_(finalReplyRead) {}

Transfer::~Transfer() {
  // A transfer dropped without Close (its handle table gone at exit) must not
  // leave the connection pointing at it.
  std::lock_guard<std::mutex> lock(connection_->mutex_);
  if (connection_->transfer_ == this) connection_->transfer_ = nullptr;
}

DWORD Transfer::Read(void* buffer, size_t size, size_t* read) {
  *read = 0;
  std::lock_guard<std::mutex> lock(connection_->mutex_);
  if (write_) return ERROR_INVALID_HANDLE;
  if (state_ == State::kEnded) return 0;
  if (state_ != State::kOpen) return failure_;
  OperationScope operation(connection_->control_);
  const Deadline& deadline = connection_->control_.operationDeadline();
  char* p = static_cast<char*>(buffer);
  size_t total = 0;
  const int idleMs = CurrentTimeLimits().dataIdleMs;
  while (total < size) {
    size_t got = 0;
    const DWORD err = deadline.passed()
                          ? deadline.Error()
                          : ReceiveSome(data_, p + total, size - total, idleMs,
                                        &got, deadline);
    if (err != 0) {
      FailLocked(err);
      return err;
    }
    if (got == 0) {
      data_.Close();
      const DWORD finished = FinishLocked();
      if (finished != 0) {
        state_ = State::kFailed;
        failure_ = finished;
        return finished;
      }
      state_ = State::kEnded;
      connection_->AskAheadLocked();
      break;
    }
    total += got;
  }
  *read = total;
  return 0;
}

DWORD Transfer::Write(const void* buffer, size_t size) {
  std::lock_guard<std::mutex> lock(connection_->mutex_);
  if (!write_) return ERROR_INVALID_HANDLE;
  if (state_ != State::kOpen) return failure_;
  OperationScope operation(connection_->control_);
  // Only the first block goes out before the server has accepted the store:
  // a refusal must not leave later blocks waiting on a connection nobody
  // will read.
  if (wrote_ && !firstReplyRead_) {
    const DWORD refused = ReadFirstReplyLocked();
    if (refused != 0) return refused;
  }
  // Kept until the server takes the store: a passing 425 sends it again.
  if (!wrote_ && !firstReplyRead_) {
    firstBlock_.assign(static_cast<const char*>(buffer), size);
  }
  wrote_ = true;
  // SendAll waits at most this long for each bit of progress; the deadline
  // bounds the whole call.
  const DWORD err = SendAll(data_, buffer, size, CurrentTimeLimits().dataIdleMs,
                            connection_->control_.operationDeadline());
  if (err != 0) FailLocked(err);
  return err;
}

DWORD Transfer::ReadFirstReplyLocked() {
  for (;;) {
    firstReplyRead_ = true;
    FtpReply reply;
    const DWORD err = connection_->control_.ReadReply(&reply);
    if (err == 0 && reply.preliminary()) {
      firstBlock_.clear();
      return 0;
    }
    finalReplyRead_ = true;
    if (err == 0 && reply.ok()) {
      firstBlock_.clear();
      return 0;
    }
    if (err == 0 && reply.code == kDataBusyReply) {
      if (StartStoreAgainLocked()) continue;
      return failure_;
    }
    data_.Close();
    state_ = State::kFailed;
    failure_ = err != 0 ? err : ERROR_INTERNET_EXTENDED_ERROR;
    return failure_;
  }
}

bool Transfer::StartStoreAgainLocked() {
  FtpControl& control = connection_->control_;
  data_.Close();
  state_ = State::kFailed;
  failure_ = ERROR_INTERNET_EXTENDED_ERROR;
  for (;;) {
    if (!DataBusyPause(control, busyAttempts_++)) return false;
    Socket data;
    DWORD err = StartPassiveData(control, &connection_->passive_, &data);
    if (err == kDataConnectionBusy) continue;
    if (err != 0) {
      failure_ = err;
      return false;
    }
    FtpReply reply;
    err = SendOverPassiveData(control, data, "STOR", storePath_,
                              /*readReply=*/false, &reply);
    if (err != 0) {
      failure_ = err;
      return false;
    }
    if (reply.code == kDataBusyReply) continue;
    if (reply.code != 0 && !reply.preliminary()) return false;
    data_ = std::move(data);
    firstReplyRead_ = reply.code != 0;
    finalReplyRead_ = false;
    if (!firstBlock_.empty()) {
      err =
          SendAll(data_, firstBlock_.data(), firstBlock_.size(),
                  CurrentTimeLimits().dataIdleMs, control.operationDeadline());
      if (err != 0) {
        state_ = State::kOpen;
        FailLocked(err);
        return false;
      }
    }
    state_ = State::kOpen;
    failure_ = 0;
    return true;
  }
}

DWORD Transfer::EndDataLocked() {
  // An upload ends with TLS's own end of stream before the server's reply
  // is awaited: servers take a TLS data connection closed without it for
  // one cut off.
  DWORD ended = 0;
  if (write_ && data_.tls() != nullptr) {
    const int idleMs = CurrentTimeLimits().dataIdleMs;
    const Deadline& deadline = connection_->control_.operationDeadline();
    ended = data_.tls()->SendCloseNotify(idleMs, deadline);
    // The server's session ticket or its own close_notify, unread, would
    // turn the close into a reset that can cost the upload its end.
    if (ended == 0) ended = FinishSending(data_, idleMs, deadline);
  }
  data_.Close();
  return ended;
}

DWORD Transfer::Close() {
  std::lock_guard<std::mutex> lock(connection_->mutex_);
  if (state_ == State::kClosed) return 0;
  OperationScope operation(connection_->control_);
  DWORD result = 0;
  if (state_ == State::kOpen) {
    DWORD ended = EndDataLocked();
    if (write_) {
      // A store whose only reply is a passing 425 (the whole content was
      // one block, sent beside the command) is made again.
      for (;;) {
        const bool firstUnread = !firstReplyRead_;
        int code = 0;
        result = FinishLocked(&code);
        if (result != 0 && firstUnread && code == kDataBusyReply) {
          if (!StartStoreAgainLocked()) {
            result = failure_;
            break;
          }
          ended = EndDataLocked();
          continue;
        }
        if (result == 0) result = ended;
        if (result == 0) connection_->AskAheadLocked();
        break;
      }
    } else if (!finalReplyRead_) {
      // An early end of a retrieve is the caller's choice, not a failure;
      // when the server's replies do not come in step the connection is
      // closed, and its next call says so.
      finalReplyRead_ = true;
      AbortRetrieve(connection_->control_);
    }
  } else if (state_ == State::kFailed && write_) {
    result = failure_;
  }
  state_ = State::kClosed;
  if (connection_->transfer_ == this) connection_->transfer_ = nullptr;
  return result;
}

void Transfer::FailLocked(DWORD error) {
  data_.Close();
  state_ = State::kFailed;
  failure_ = error;
  if (error == ERROR_INTERNET_TIMEOUT ||
      error == ERROR_INTERNET_OPERATION_CANCELLED) {
    connection_->control_.Break();
  } else {
    FinishLocked();
  }
}

DWORD Transfer::FinishLocked(int* code) {
  if (code != nullptr) *code = 0;
  if (finalReplyRead_) return 0;
  finalReplyRead_ = true;
  FtpReply reply;
  const DWORD err = connection_->control_.ReadFinalReply(&reply);
  if (err != 0) return err;
  if (code != nullptr) *code = reply.code;
  return reply.ok() ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
}

void Transfer::CutOffLocked() {
  data_.Close();
  if (state_ == State::kOpen) {
    state_ = State::kFailed;
    failure_ = ERROR_FTP_DROPPED;
  }
  finalReplyRead_ = true;
}

}  // namespace tessory::ftp
