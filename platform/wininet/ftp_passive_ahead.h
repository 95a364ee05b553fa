// The passive port of the next transfer, asked before that transfer comes.
//
// Every transfer needs a passive port, and asking for it (EPSV, or PASV on
// a server that refused EPSV) costs a round trip of its own. Once a
// transfer has ended cleanly, and once a login is done, the control
// connection asks for the next port at once without waiting for the
// answer (FtpControl::SendOwed): the answer is read by whatever comes next
// on the connection, and the next transfer connects to that port straight
// away.
//
// A port asked ahead is used only while it is fresh (kPassiveAheadMs, the
// time limits' passiveAheadMs) and while nothing the client sent since may
// have changed the server's listener (Forget). A server that closed the
// port by itself refuses the command that needed it: the transfer then asks
// for a new port the normal way (the caller's part, Take's *fromAhead).
// A server that answers the question asked ahead with something no server
// should is not asked ahead again (per server, for the life of the
// process).
//
// Not thread-safe: the owning connection serialises every use.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/wininet/ftp_control.h"
#include "platform/wininet/ftp_data.h"

namespace tessory::ftp {

class PassiveAhead final {
 public:
  // Turns asking ahead on or off for this connection (on by default).
  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  // Asks for a passive port with `command` and leaves the answer owed.
  // Nothing is sent when asking ahead is off (here or for `server`), when a
  // port is asked already, or when a reply is owed. A failure to send
  // breaks the connection, as any send does; it is not returned (the next
  // call on the connection tells).
  void Ask(FtpControl& control, PassiveCommand command,
           const std::string& server);

  // The port asked ahead is not to be used: the client sent something that
  // may have moved or closed the server's listener. Its answer is still
  // read in turn.
  void Forget() { asked_ = false; }

  // The port asked ahead, when there is one and it is still good: its
  // answer is read now (when it has not been yet). *port is left empty when
  // there is none or it is no good; the transfer then asks the normal way.
  // A 5xx answer to EPSV makes *command kPasv, as StartPassiveData does.
  // kDataConnectionBusy when the server answered 425 (the caller pauses and
  // asks again, as after a 425 in turn); other errors only for a broken
  // control connection.
  DWORD Take(FtpControl& control, PassiveCommand* command,
             const std::string& server, std::optional<uint16_t>* port);

  // Turns asking ahead off for every connection to `server` (a server that
  // answered a question asked ahead unexpectedly), and whether it is.
  static void Disable(const std::string& server);
  static bool Disabled(const std::string& server);

 private:
  using Clock = std::chrono::steady_clock;

  bool enabled_ = true;
  bool asked_ = false;  // the reply owed on the connection is our question
  PassiveCommand command_ = PassiveCommand::kEpsv;
  Clock::time_point askedAt_;
};

// Starts a transfer's data connection: on the port asked ahead when it is
// good (*fromAhead true), else as StartPassiveData. Errors as
// StartPassiveData (kDataConnectionBusy for a 425 asked ahead too).
DWORD StartData(FtpControl& control, PassiveAhead& ahead,
                PassiveCommand* command, const std::string& server,
                Socket* data, bool* fromAhead);

}  // namespace tessory::ftp
