#include "platform/wininet/ftp_tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_socket.h"

namespace tessory::ftp {
namespace {

// What one receive of a link may take in at most.
constexpr size_t kReadAheadBytes = 256 * 1024;

// The ALPN offer: servers that check it refuse a handshake without "ftp".
constexpr unsigned char kAlpnFtp[] = {3, 'f', 't', 'p'};

struct ContextFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// New sessions of a control connection go to its slot (the link's app
// data); data connections keep none.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* slot = static_cast<TlsSessionSlot*>(SSL_get_app_data(ssl));
  if (slot == nullptr) return 0;
  slot->Keep(session);
  return 1;  // the reference is the slot's now
}

// OpenSSL's socket BIO writes with write(2), which raises SIGPIPE on a
// connection the peer has closed: that would end a test process, and
// tessory-cli takes SIGPIPE for a request to stop. This BIO is the socket
// BIO with its writes made by send(MSG_NOSIGNAL).
int SendWithoutSignal(BIO* bio, const char* data, int size) {
  const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  BIO_clear_retry_flags(bio);
  const ssize_t n = send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(n);
}

const BIO_METHOD* QuietSocketMethod() {
  static const BIO_METHOD* method = [] {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(
        BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
        "ftp socket");
    if (m == nullptr) return static_cast<BIO_METHOD*>(nullptr);
    BIO_meth_set_write(m, SendWithoutSignal);
    BIO_meth_set_read(m, BIO_meth_get_read(socket));
    BIO_meth_set_puts(m, BIO_meth_get_puts(socket));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(socket));
    BIO_meth_set_create(m, BIO_meth_get_create(socket));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(socket));
    return m;
  }();
  return method;
}

SSL_CTX* NewContext() {
  std::unique_ptr<SSL_CTX, ContextFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // The system's authorities (SSL_CERT_FILE and SSL_CERT_DIR when set). The
  // handshake goes on whatever the check says: a certificate they do not
  // vouch for may still be one the user has accepted (ftp_trust.h).
  SSL_CTX_set_default_verify_paths(ctx.get());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_alpn_protos(ctx.get(), kAlpnFtp, sizeof kAlpnFtp);
  // A server that closes a data connection without close_notify has sent
  // the whole file all the same when its reply says so.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Records read ahead in large gulps: one receive per several records
  // instead of two (header, then body) per record of at most 16 KiB. The
  // bytes so read wait in the link (HasPending), never in the socket.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), kReadAheadBytes);
  // AES-128-GCM first (the server takes the client's order): as safe for
  // this use and the cheapest where the processor has AES instructions.
  SSL_CTX_set_ciphersuites(ctx.get(),
                           "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                           "TLS_CHACHA20_POLY1305_SHA256");
  SSL_CTX_set_session_cache_mode(
      ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), KeepNewSession);
  return ctx.release();
}

// One context for every link while the environment names the same
// authorities; made anew when SSL_CERT_FILE or SSL_CERT_DIR change (tests
// point them at a certificate authority of their own). Links hold their
// own reference, so a context replaced here lives on while they do.
SSL_CTX* SharedContext() {
  static std::mutex mutex;  // guards the two below; a leaf lock
  static std::unique_ptr<SSL_CTX, ContextFree> context;
  static std::string made;
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "") + '\n';
  };
  const std::string now = env("SSL_CERT_FILE") + env("SSL_CERT_DIR");
  std::lock_guard<std::mutex> lock(mutex);
  if (!context || made != now) {
    context.reset(NewContext());
    made = now;
  }
  if (context) SSL_CTX_up_ref(context.get());
  return context.get();
}

bool IsNumericAddress(const std::string& host) {
  unsigned char ignored[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), ignored) == 1 ||
         inet_pton(AF_INET6, host.c_str(), ignored) == 1;
}

}  // namespace

TlsSessionSlot::~TlsSessionSlot() {
  if (session_ != nullptr) SSL_SESSION_free(session_);
}

void TlsSessionSlot::Keep(SSL_SESSION* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (session_ != nullptr) SSL_SESSION_free(session_);
  session_ = session;
}

SSL_SESSION* TlsSessionSlot::Newest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (session_ != nullptr) SSL_SESSION_up_ref(session_);
  return session_;
}

TlsLink::TlsLink(SSL* ssl, int fd, std::shared_ptr<TlsSessionSlot> keep)
    : ssl_(ssl), fd_(fd), keep_(std::move(keep)) {}

TlsLink::~TlsLink() { SSL_free(ssl_); }

std::unique_ptr<TlsLink> TlsLink::Client(int fd, const std::string& host,
                                         const TlsSessionSlot* resume,
                                         std::shared_ptr<TlsSessionSlot> keep,
                                         DWORD* error) {
  *error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  SSL_CTX* ctx = SharedContext();
  if (ctx == nullptr) return nullptr;
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the link's SSL holds its own reference
  if (ssl == nullptr) return nullptr;
  std::unique_ptr<TlsLink> link(new TlsLink(ssl, fd, keep));
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (IsNumericAddress(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) return nullptr;
  } else {
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
        SSL_set1_host(ssl, name.c_str()) != 1) {
      return nullptr;
    }
  }
  const BIO_METHOD* method = QuietSocketMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return nullptr;
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);  // the SSL owns it now
  SSL_set_app_data(ssl, keep.get());
  if (resume != nullptr) {
    // A copy for each data connection: OpenSSL marks a session that a link
    // freed without close_notify as not to be resumed, and data connections
    // that the server ends, or that a retrieve ends early, end so.
    SSL_SESSION* newest = resume->Newest();
    SSL_SESSION* session =
        newest != nullptr ? SSL_SESSION_dup(newest) : nullptr;
    if (newest != nullptr) SSL_SESSION_free(newest);
    if (session != nullptr) {
      SSL_set_session(ssl, session);
      SSL_SESSION_free(session);
    }
  }
  SSL_set_connect_state(ssl);
  *error = 0;
  return link;
}

DWORD TlsLink::Failure(int rc, bool handshake, short* wait) {
  const int code = SSL_get_error(ssl_, rc);
  *wait = 0;
  switch (code) {
    case SSL_ERROR_WANT_READ:
      *wait = POLLIN;
      return 0;
    case SSL_ERROR_WANT_WRITE:
      *wait = POLLOUT;
      return 0;
    case SSL_ERROR_SYSCALL: {
      const int saved = errno;
      ERR_clear_error();
      if (handshake) return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
      return saved != 0 ? InternetErrorFromErrno(saved)
                        : ERROR_INTERNET_CONNECTION_ABORTED;
    }
    default:
      ERR_clear_error();
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  }
}

DWORD TlsLink::HandshakeStep(short* wait) {
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl_);
  if (rc == 1) {
    *wait = 0;
    return 0;
  }
  const DWORD err = Failure(rc, /*handshake=*/true, wait);
  if (err == 0 && *wait == 0) return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  return err;
}

DWORD TlsLink::Handshake(int timeoutMs, const Deadline& deadline) {
  const Deadline end = Deadline::In(timeoutMs).Or(deadline);
  for (;;) {
    short wait = 0;
    const DWORD err = HandshakeStep(&wait);
    if (err != 0 || wait == 0) return err;
    const DWORD waited = WaitForSocket(fd_, wait, timeoutMs, end);
    if (waited != 0) return waited;
  }
}

bool TlsLink::resumed() const { return SSL_session_reused(ssl_) == 1; }

PeerCertificate TlsLink::Peer() const {
  PeerCertificate peer;
  X509* cert = SSL_get0_peer_certificate(ssl_);
  if (cert == nullptr) return peer;
  peer.verified = SSL_get_verify_result(ssl_) == X509_V_OK;
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (length <= 0) return peer;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  const bool ok = EVP_Digest(der, static_cast<size_t>(length), digest,
                             &digestLength, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return peer;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < digestLength; ++i) {
    peer.fingerprint += kHex[digest[i] >> 4];
    peer.fingerprint += kHex[digest[i] & 15];
  }
  return peer;
}

DWORD TlsLink::Send(const void* data, size_t size, int timeoutMs,
                    const Deadline& deadline) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ERR_clear_error();
    size_t written = 0;
    const int rc = SSL_write_ex(ssl_, p, size, &written);
    if (rc == 1) {
      p += written;
      size -= written;
      continue;
    }
    short wait = 0;
    const DWORD err = Failure(rc, /*handshake=*/false, &wait);
    if (err != 0) return err;
    if (wait == 0) return ERROR_INTERNET_CONNECTION_ABORTED;
    const DWORD waited = WaitForSocket(fd_, wait, timeoutMs, deadline);
    if (waited != 0) return waited;
  }
  return 0;
}

DWORD TlsLink::Receive(void* buffer, size_t size, int timeoutMs,
                       size_t* received, const Deadline& deadline) {
  *received = 0;
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_read_ex(ssl_, buffer, size, received);
    if (rc == 1) return 0;
    if (SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN) {
      *received = 0;
      return 0;
    }
    short wait = 0;
    const DWORD err = Failure(rc, /*handshake=*/false, &wait);
    if (err != 0) return err;
    if (wait == 0) return ERROR_INTERNET_CONNECTION_ABORTED;
    const DWORD waited = WaitForSocket(fd_, wait, timeoutMs, deadline);
    if (waited != 0) return waited;
  }
}

DWORD TlsLink::ReceiveAvailable(std::string* out, bool* ended) {
  *ended = false;
  char chunk[4096];
  for (;;) {
    ERR_clear_error();
    size_t got = 0;
    const int rc = SSL_read_ex(ssl_, chunk, sizeof chunk, &got);
    if (rc == 1) {
      out->append(chunk, got);
      continue;
    }
    if (SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN) {
      *ended = true;
      return 0;
    }
    short wait = 0;
    const DWORD err = Failure(rc, /*handshake=*/false, &wait);
    if (err != 0) return err;
    if (wait == 0) {
      *ended = true;
      return 0;
    }
    return 0;  // nothing more has come
  }
}

bool TlsLink::HasPending() const { return SSL_has_pending(ssl_) == 1; }

DWORD TlsLink::SendCloseNotify(int timeoutMs, const Deadline& deadline) {
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_shutdown(ssl_);
    // 0: ours has gone, the server's has not come (and is not waited for);
    // 1: both.
    if (rc >= 0) return 0;
    short wait = 0;
    const DWORD err = Failure(rc, /*handshake=*/false, &wait);
    if (err != 0) return err;
    if (wait == 0) return ERROR_INTERNET_CONNECTION_ABORTED;
    const DWORD waited = WaitForSocket(fd_, wait, timeoutMs, deadline);
    if (waited != 0) return waited;
  }
}

std::string GroupedFingerprint(const std::string& fingerprint) {
  std::string out;
  for (size_t i = 0; i < fingerprint.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += fingerprint[i];
  }
  return out;
}

}  // namespace tessory::ftp
