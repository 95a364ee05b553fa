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
DWORD FinishPassiveData(const FtpControl& control, const Socket& data);

// Sends the command that uses a data connection StartPassiveData began,
// waits for the connect, then reads the server's first reply to the command
// into *reply (left unread when `reply` is null: the caller reads it
// later). When the connect fails, the server may still be waiting for it:
// a refusal the server sent at once is returned as *reply with 0 (the
// control connection is in step; ERROR_INTERNET_EXTENDED_ERROR when
// `reply` is null), anything else breaks the control connection and
// returns the connect's error.
DWORD SendOverPassiveData(FtpControl& control, const Socket& data,
                          std::string_view verb, std::string_view argument,
                          FtpReply* reply);

}  // namespace tessory::ftp
