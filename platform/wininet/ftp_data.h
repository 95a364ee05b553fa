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

// Asks for a passive port and connects to it. `command` starts as kEpsv and
// becomes kPasv, for the rest of the control connection, when the server
// refuses EPSV with a 5xx reply. ERROR_INTERNET_EXTENDED_ERROR when the server
// refuses both or answers without a port; connect errors as ConnectTcp.
DWORD OpenPassiveData(FtpControl& control, PassiveCommand* command,
                      Socket* data);

}  // namespace tessory::ftp
