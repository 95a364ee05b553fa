// Passive data connections: EPSV first, PASV when the server refuses EPSV.
//
// The data connection always goes to the address of the control
// connection's peer; only the port is taken from the reply. The address a
// PASV reply names is ignored, so a server cannot point the client at
// another host.
#pragma once

#include <optional>
#include <string_view>

#include "platform/wininet/ftp_control.h"
#include "platform/wininet/ftp_socket.h"

namespace tessory::ftp {

// The port of a 229 reply: "... (|||port|)" with any delimiter character.
std::optional<uint16_t> ParseEpsvPort(std::string_view replyText);
// The port of a 227 reply: "... (h1,h2,h3,h4,p1,p2)", parentheses optional.
std::optional<uint16_t> ParsePasvPort(std::string_view replyText);

enum class PassiveCommand { kEpsv, kPasv };

// Asks for a passive port and starts connecting to it: the command that
// uses the connection (RETR, STOR, a listing) is sent while the connect is
// on its way, which saves a round trip per transfer, and
// FinishPassiveData then waits for it. `command` starts as kEpsv and
// becomes kPasv, for the rest of the control connection, when the server
// refuses EPSV with a 5xx reply. ERROR_INTERNET_EXTENDED_ERROR when the server
// refuses both or answers without a port; connect errors as ConnectTcp.
DWORD StartPassiveData(FtpControl& control, PassiveCommand* command,
                       Socket* data);

// A refusal that passes (425: the server's passive ports ran out for a
// moment), to EPSV or PASV as StartPassiveData's answer or to the command
// that uses the data connection. The caller tries again, on the same
// control connection, a few times within its operation's deadline
// (DataBusyPause); a refusal that outlasts them is
// ERROR_INTERNET_EXTENDED_ERROR as any other.
constexpr DWORD kDataConnectionBusy = 0x20000425;
constexpr int kDataBusyRetries = 5;
constexpr int kDataBusyReply = 425;
// Waits before retry `attempt` (0-based): 50 ms, doubling; false, without
// waiting, once the retries are used up or the operation's deadline would
// pass meanwhile.
bool DataBusyPause(const FtpControl& control, int attempt);
DWORD FinishPassiveData(const FtpControl& control, const Socket& data);

// Sends the command that uses a data connection StartPassiveData began,
// waits for the connect and, on a TLS control connection, makes the data
// connection TLS too (resuming the control connection's newest session),
// then reads the server's first reply to the command into *reply when
// `readReply` (a retrieve, a listing; a store leaves it to be read later).
// A reply that came during the handshake is read then, whatever
// `readReply` says: reply->code is 0 when the first reply was not read.
// When the connect or the handshake fails, the server may still be waiting
// for it: a refusal the server sent at once is returned as *reply with 0
// (the control connection is in step; ERROR_INTERNET_EXTENDED_ERROR, *reply
// still the refusal, when not `readReply`), anything else breaks the control
// connection and returns the connect's or the handshake's error. A data
// connection whose full handshake shows another certificate than the control
// connection's fails with ERROR_INTERNET_SEC_INVALID_CERT. *connectFailed, when
// given, tells whether the data connection failed (a refusal read then is the
// server's answer to a command without one).
DWORD SendOverPassiveData(FtpControl& control, Socket& data,
                          std::string_view verb, std::string_view argument,
                          bool readReply, FtpReply* reply,
                          bool* connectFailed = nullptr);

}  // namespace tessory::ftp
