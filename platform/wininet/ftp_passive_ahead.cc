#include "platform/wininet/ftp_passive_ahead.h"

#include <utility>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/server_set.h"

namespace tessory::ftp {
namespace {

// The servers that answered a question asked ahead unexpectedly.
ServerSet& TheRefusers() {
  static ServerSet* refusers = new ServerSet;
  return *refusers;
}

}  // namespace

void PassiveAhead::Disable(const std::string& server) {
  TheRefusers().Add(server);
}

bool PassiveAhead::Disabled(const std::string& server) {
  return TheRefusers().Has(server);
}

void PassiveAhead::Ask(FtpControl& control, PassiveCommand command,
                       const std::string& server) {
  if (!enabled_ || asked_ || !control.usable() || control.owesReply() ||
      Disabled(server)) {
    return;
  }
  const DWORD err =
      control.SendOwed(command == PassiveCommand::kEpsv ? "EPSV" : "PASV");
  if (err != 0) return;
  asked_ = true;
  command_ = command;
  askedAt_ = Clock::now();
}

DWORD PassiveAhead::Take(FtpControl& control, PassiveCommand* command,
                         const std::string& server,
                         std::optional<uint16_t>* port) {
  port->reset();
  const bool asked = std::exchange(asked_, false);
  if (!control.owesReply()) return 0;
  FtpReply reply;
  const DWORD err = control.TakeOwedReply(&reply);
  if (err != 0 || !asked) return err;
  const bool epsv = command_ == PassiveCommand::kEpsv;
  // No port free for the moment: the caller's pause and retries, as for
  // an answer in turn.
  if (reply.code == kDataBusyReply) return kDataConnectionBusy;
  // Another passing refusal (421, closing): asked again the normal way,
  // which meets it as it would have.
  if (reply.code >= 400 && reply.code < 500) return 0;
  if (epsv && reply.code >= 500 && *command == PassiveCommand::kEpsv) {
    *command = PassiveCommand::kPasv;  // the server has no EPSV
    return 0;
  }
  const std::optional<uint16_t> offered =
      epsv && reply.code == 229    ? ParseEpsvPort(reply.text)
      : !epsv && reply.code == 227 ? ParsePasvPort(reply.text)
                                   : std::nullopt;
  if (!offered) {
    // An answer no server should give to a question it answers when asked
    // in turn: not asked ahead again.
    Disable(server);
    return 0;
  }
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now() - askedAt_);
  if (command_ != *command ||
      age.count() >= CurrentTimeLimits().passiveAheadMs) {
    return 0;
  }
  *port = offered;
  return 0;
}

DWORD StartData(FtpControl& control, PassiveAhead& ahead,
                PassiveCommand* command, const std::string& server,
                Socket* data, bool* fromAhead) {
  *fromAhead = false;
  std::optional<uint16_t> port;
  DWORD err = ahead.Take(control, command, server, &port);
  if (err != 0) return err;
  if (!port) return StartPassiveData(control, command, data);
  Endpoint peer;
  err = PeerEndpoint(control.socket(), &peer);
  if (err != 0) return err;
  const Deadline& deadline = control.operationDeadline();
  if (deadline.passed()) return deadline.Error();
  err = StartConnectTcp(WithPort(peer, *port), data);
  // Refused before it began: a new port the normal way.
  if (err != 0) return StartPassiveData(control, command, data);
  *fromAhead = true;
  return 0;
}

}  // namespace tessory::ftp
