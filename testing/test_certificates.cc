/*
 * Builds TLS test files by running the openssl command through the shell. Each run is silenced,
 * and any nonzero status is thrown as std::runtime_error. A per-process folder under /tmp, made on
 * first use and removed by an atexit handler, holds the authority and the shared server
 * certificate. Both are made under std::call_once, so concurrent first callers wait for a single
 * generation. Server certificates are either self-signed in one command or made as a key and
 * request, then signed by the authority with a written extensions file.
 */
#include "testing/test_certificates.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace tessory::testing {
namespace {

// Single quotes keep paths with spaces as one shell word.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void Run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// A folder for the process's certificates, removed at its exit.
const std::string& ProcessFolder() {
  // If the initializer throws, the static stays uninitialized and a later call tries again.
  static const std::string folder = [] {
    char pattern[] = "/tmp/tessory-certs-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      throw std::runtime_error("cannot make a certificate folder");
    }
    // A separate static, because the lambda given to atexit cannot capture and must name the path
    // directly.
    static std::string made = pattern;
    std::atexit([] {
      const std::string remove = "rm -rf " + Quoted(made);
      if (std::system(remove.c_str()) != 0) {
      }
    });
    return made;
  }();
  return folder;
}

bool IsAddress(const std::string& name) {
  // Sixteen bytes hold either an IPv4 or an IPv6 result; only whether parsing succeeds is used.
  unsigned char ignored[16];
  return inet_pton(AF_INET, name.c_str(), ignored) == 1 ||
         inet_pton(AF_INET6, name.c_str(), ignored) == 1;
}

std::string AltNames(const std::vector<std::string>& names) {
  std::string out = "subjectAltName=";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ",";
    out += (IsAddress(names[i]) ? "IP:" : "DNS:") + names[i];
  }
  return out;
}

}  // namespace

const CertificateFiles& TestCertificateAuthority() {
  static std::once_flag once;
  static CertificateFiles ca;
  std::call_once(once, [] {
    const std::string folder = ProcessFolder();
    ca.certificate = folder + "/test-ca.pem";
    ca.key = folder + "/test-ca.key";
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 3 -keyout " +
        Quoted(ca.key) + " -out " + Quoted(ca.certificate) +
        " -subj '/CN=Tessory test authority'" +
        " -addext 'basicConstraints=critical,CA:TRUE'" +
        " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  });
  return ca;
}

CertificateFiles MakeServerCertificate(const std::string& folder,
                                       const std::string& stem,
                                       const std::vector<std::string>& names,
                                       bool signedByTestCa) {
  CertificateFiles out{folder + "/" + stem + ".pem",
                       folder + "/" + stem + ".key"};
  // The first name becomes the common name, so names must hold at least one entry.
  const std::string subject = "'/CN=" + names.front() + "'";
  if (!signedByTestCa) {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 3 -keyout " +
        Quoted(out.key) + " -out " + Quoted(out.certificate) + " -subj " +
        subject + " -addext " + Quoted(AltNames(names)));
  } else {
    const CertificateFiles& ca = TestCertificateAuthority();
    const std::string request = folder + "/" + stem + ".csr";
    const std::string extensions = folder + "/" + stem + ".ext";
    {
      // The stream is closed at the end of this block, before openssl reads the file.
      std::ofstream ext(extensions, std::ios::trunc);
      ext << AltNames(names) << "\n"
          << "basicConstraints=CA:FALSE\n"
          << "extendedKeyUsage=serverAuth\n";
    }
    Run("openssl req -new -newkey rsa:2048 -nodes -keyout " + Quoted(out.key) +
        " -out " + Quoted(request) + " -subj " + subject);
    // The serial file is named per stem and made on first use by -CAcreateserial, so different
    // stems in one folder keep separate serial files.
    Run("openssl x509 -req -days 3 -in " + Quoted(request) + " -CA " +
        Quoted(ca.certificate) + " -CAkey " + Quoted(ca.key) +
        " -CAcreateserial -CAserial " + Quoted(folder + "/" + stem + ".srl") +
        " -extfile " + Quoted(extensions) + " -out " + Quoted(out.certificate));
  }
  // The servers read them as root before they drop privileges; some refuse
  // a key that others can read.
  chmod(out.key.c_str(), 0600);
  return out;
}

const CertificateFiles& SharedServerCertificate() {
  static std::once_flag once;
  static CertificateFiles files;
  std::call_once(once, [] {
    files = MakeServerCertificate(ProcessFolder(), "server",
                                  {"localhost", "127.0.0.1"}, true);
  });
  return files;
}

}  // namespace tessory::testing
