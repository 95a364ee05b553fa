// How the FTP client protects a login: whether it speaks TLS, which server
// certificates it trusts, and the file of the NAS servers it has met over
// TLS (the known-NAS store).
//
// A session carries these settings (FtpSetSessionSecurity, wininet.h); every
// connection made on it, the login check's and every pooled one alike,
// follows them. A certificate is trusted when it chains to an authority the
// system trusts and names the host, or when its public key's fingerprint is
// the one the store holds for the host and port. A NAS the store lists has
// spoken TLS, and must go on doing so.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/types.h"

namespace tessory::ftp {

enum class TlsMode {
  kAuto,      // TLS whenever the server offers AUTH TLS (and always for a NAS
              // that has spoken it before)
  kRequire,   // explicit TLS (AUTH TLS) or no login
  kImplicit,  // TLS from the first byte (servers on port 990)
  kOff,       // never TLS; refused for a NAS that has spoken it before
};

// "auto", "require", "implicit", "off"; false for anything else.
bool ParseTlsMode(const std::string& text, TlsMode* mode);
const char* TlsModeName(TlsMode mode);

struct Security {
  TlsMode mode = TlsMode::kAuto;
  // The known-NAS store; empty: none (only certificates the system's
  // authorities vouch for are trusted, and nothing is remembered).
  std::string knownNasFile;
};

// Why the client refused a login for its security; the session keeps the
// last one (FtpGetSessionRefusal, wininet.h) so that the front end can say
// what happened.
enum class RefusalKind {
  kNone,
  kNewCertificate,      // never seen for this NAS: the user has not accepted
                        // it (ERROR_INTERNET_INVALID_CA)
  kChangedCertificate,  // another key than the one accepted before
                        // (ERROR_INTERNET_SEC_INVALID_CERT)
  kTlsNotOffered,       // tls=require and no AUTH TLS
                        // (ERROR_INTERNET_FAILED_DUETOSECURITYCHECK)
  kDowngrade,           // a NAS that spoke TLS before offers it no more, or
                        // tls=off for it (the same code)
  kHandshake,           // the TLS handshake failed
                        // (ERROR_INTERNET_SECURITY_CHANNEL_ERROR)
};

struct Refusal {
  RefusalKind kind = RefusalKind::kNone;
  std::string nas;          // KnownNasKey of the server
  std::string fingerprint;  // the certificate shown (64 hex digits)
  std::string accepted;     // the one accepted before (kChangedCertificate)
};

// The store's key of a server: its host name in lower case (an IPv6 address
// in brackets) and its port, "nas1.example.com:21".
std::string KnownNasKey(const std::string& host, uint16_t port);

// A NAS as the store lists it.
struct KnownNas {
  std::string nas;  // KnownNasKey
  // "pin": the user accepted the key; "ca": the system's authorities vouched
  // for the certificate (a renewed one is trusted again without a question).
  std::string how;
  std::string fingerprint;  // 64 lower-case hex digits
};

// $XDG_CONFIG_HOME/tessory/known_nas, or ~/.config/tessory/known_nas.
std::string DefaultKnownNasFile();

// The store's line for `nas`; false when it has none (or no store).
bool FindKnownNas(const std::string& file, const std::string& nas,
                  KnownNas* out);
// Adds or replaces the line of entry.nas. The file (and its folder) is made
// when missing, mode 0600 (0700); it is written whole to a temporary file
// and renamed over the old one, so a reader sees the old or the new list,
// never part of one. 0 or a Windows error code.
DWORD RememberKnownNas(const std::string& file, const KnownNas& entry);
// Removes the line of `nas`; *found says whether there was one.
DWORD ForgetKnownNas(const std::string& file, const std::string& nas,
                     bool* found);

}  // namespace tessory::ftp
