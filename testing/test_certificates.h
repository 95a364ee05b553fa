// Certificates for TLS tests, made with the openssl command: a certificate
// authority of the tests' own (given to the client as "the system's" through
// SSL_CERT_FILE), server certificates it signs, and self-signed ones as NAS
// boxes ship them.
#pragma once

#include <string>
#include <vector>

namespace tessory::testing {

struct CertificateFiles {
  std::string certificate;  // PEM
  std::string key;          // PEM, unencrypted
};

// The tests' certificate authority, made once per process in a folder of
// its own that lives as long as the process. Failures throw
// std::runtime_error.
const CertificateFiles& TestCertificateAuthority();

// A new key and a certificate naming `names` (host names; numeric
// addresses become IP entries) in `folder`, files "<stem>.pem" and
// "<stem>.key": signed by the tests' authority when `signedByTestCa`, else
// self-signed. Each call makes a new key. Failures throw
// std::runtime_error.
CertificateFiles MakeServerCertificate(const std::string& folder,
                                       const std::string& stem,
                                       const std::vector<std::string>& names,
                                       bool signedByTestCa);

// A certificate signed by the tests' authority for 127.0.0.1 and
// localhost, made once per process: what a TLS test server shows unless told
// otherwise.
const CertificateFiles& SharedServerCertificate();

}  // namespace tessory::testing
