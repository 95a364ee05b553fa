// tessory-cli's side of the NAS certificate question and of `forget`.
#pragma once

#include <ostream>
#include <string>

#include "connect/nas_security.h"

namespace tessory::cli {

// The answer to "accept this certificate never seen for the NAS?": yes when
// `acceptNew` (--accept-new-certificate); else asked on the terminal (y/N,
// with the fingerprint in groups) when standard input and error are one;
// else no.
CertificateQuestion CertificatePrompt(bool acceptNew);

// The end of the message of a refused new certificate: how to accept it.
std::u16string HowToAcceptOnTheCommandLine();

// forget HOST[:PORT]: removes the NAS from the known-NAS store, so that its
// next login is treated as a first one (a new certificate is asked about,
// and a login without TLS is no longer refused). 0, or 1 when the store
// has no such NAS or cannot be written.
int RunForget(const std::string& host, int port, std::ostream& out,
              std::ostream& errors);

}  // namespace tessory::cli
