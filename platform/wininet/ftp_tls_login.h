// The TLS steps of a login (Connection::Open): securing the control
// connection, the decision on the server's certificate, and the refusals
// that keep a NAS that has spoken TLS from being talked into clear text.
#pragma once

#include "platform/wininet/ftp_control.h"
#include "platform/wininet/ftp_security.h"

namespace tessory::ftp {

// Whether to trust `peer` for refusal->nas under `security`: a certificate
// the system's authorities vouch for (noted in the store as "ca", so that
// the NAS is known to speak TLS), or one whose key the store holds. 0, or
// ERROR_INTERNET_INVALID_CA (never seen: kNewCertificate) or
// ERROR_INTERNET_SEC_INVALID_CERT (another key than the accepted one:
// kChangedCertificate), with *refusal filled.
DWORD TrustCertificate(const Security& security, const PeerCertificate& peer,
                       Refusal* refusal);

// The handshake on the control connection, then TrustCertificate. A failed
// handshake is kHandshake; the connection is closed on any failure.
DWORD SecureControl(FtpControl& control, const Security& security,
                    Refusal* refusal);

// After the greeting, in every mode but implicit: AUTH TLS unless the mode
// is off, then SecureControl when the server agrees. A server that does not
// agree is refused (ERROR_INTERNET_FAILED_DUETOSECURITYCHECK) under
// tls=require (kTlsNotOffered) and for a NAS the store lists (kDowngrade),
// as is tls=off for such a NAS; elsewhere the login goes on in clear.
DWORD NegotiateExplicitTls(FtpControl& control, const Security& security,
                           Refusal* refusal);

}  // namespace tessory::ftp
