// The client configuration from a machine's TLS files, and the check that an
// engine accepts it.
#include <algorithm>
#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libcastwick/cert/cert.h"
#include "libcastwick/cert/ossl.h"
#include "libcastwick/cert/validate.h"
#include "libcastwick/log/log.h"
#include "platform/io/fd.h"

namespace castwick::cert {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;
using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDialTimeout{20};

struct HostPort {
  std::string host, port;
};

Result<HostPort> SplitHostPort(const std::string& addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos || colon + 1 == addr.size()) {
    return platform::Errorf("address {}: missing port", addr);
  }
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return HostPort{host, addr.substr(colon + 1)};
}

int Remaining(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on `fd` until the deadline; false on time-out.
Result<bool> Wait(int fd, short events, SteadyClock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, Remaining(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return platform::ErrnoError("poll", errno);
  }
}

// A non-blocking TCP connection to the first address of `hp` that answers.
Result<platform::io::Fd> Dial(const HostPort& hp, SteadyClock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &found);
  if (rc != 0) return platform::Errorf("dial tcp {}:{}: {}", hp.host, hp.port, gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  Error last("dial tcp: no address");
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    platform::io::Fd fd(
        socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      last = platform::ErrnoError("socket", errno);
      continue;
    }
    if (connect(fd.Get(), ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      last = platform::ErrnoError(fmt::format("dial tcp {}:{}", hp.host, hp.port), errno);
      continue;
    }
    TRY(bool ready, Wait(fd.Get(), POLLOUT, deadline));
    if (!ready) return platform::Errorf("dial tcp {}:{}: i/o timeout", hp.host, hp.port);
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return fd;
    last = platform::ErrnoError(fmt::format("dial tcp {}:{}", hp.host, hp.port), err);
  }
  return last;
}

// Runs one step of the TLS engine on a non-blocking socket until it completes,
// fails or the deadline passes.
template <class Step>
Status Drive(SSL* ssl, int fd, SteadyClock::time_point deadline, std::string_view what, Step step) {
  while (true) {
    int rc = step();
    if (rc > 0) return platform::Ok();
    int err = SSL_get_error(ssl, rc);
    short events = 0;
    if (err == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (err == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else if (err == SSL_ERROR_ZERO_RETURN ||
               (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
      return platform::Errorf("{}: connection closed by the server", what);
    } else {
      long verify = SSL_get_verify_result(ssl);
      Error e = ossl::Failure(what);
      if (verify != X509_V_OK) {
        return platform::Errorf("{} ({})", e.Text(), X509_verify_cert_error_string(verify));
      }
      return e;
    }
    TRY(bool ready, Wait(fd, events, deadline));
    if (!ready) return platform::Errorf("{}: i/o timeout", what);
  }
}

// Set by the message callback when a session ticket of TLS 1.3 arrives. A
// server sends one only once it has finished its side of the handshake, our
// certificate included, so no refusal follows it.
struct Verdict {
  bool ticket = false;
};

void OnMessage(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  if (write_p != 0 || content_type != SSL3_RT_HANDSHAKE || len == 0) return;
  if (static_cast<const unsigned char*>(buf)[0] == SSL3_MT_NEWSESSION_TICKET) {
    static_cast<Verdict*>(arg)->ticket = true;
  }
}

// Under TLS 1.3 the client's handshake ends before the server has judged the
// client certificate: a refusal comes as an alert afterwards, and acceptance
// shows as a session ticket, which most servers send at once. A ticket or
// any answer is acceptance; an alert or a hang-up is refusal. A server that
// sends no ticket is asked for the engine's health check after `grace`, so
// that it answers: asking sooner could reset the connection of a server
// that refused us before its alert, which says why, is read. When nothing
// comes by the deadline, that is a time-out on our side, not the server's
// word.
Status AwaitServerVerdict(SSL* ssl, int fd, const std::string& addr, const Verdict& verdict,
                          SteadyClock::duration grace, SteadyClock::time_point deadline,
                          std::chrono::milliseconds timeout) {
  if (SSL_version(ssl) < TLS1_3_VERSION) return platform::Ok();
  const std::string request =
      fmt::format("GET /_ping HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", addr);
  auto ask_at = std::min(deadline, SteadyClock::now() + grace);
  bool asked = false;
  char buf[256];
  while (!verdict.ticket) {
    if (!asked && SteadyClock::now() >= ask_at) {
      asked = true;
      TRY(Drive(ssl, fd, deadline, "tls request",
                [&] { return SSL_write(ssl, request.data(), static_cast<int>(request.size())); }));
    }
    int rc = SSL_read(ssl, buf, sizeof buf);
    if (rc > 0) return platform::Ok();  // the server answered
    if (verdict.ticket) break;          // the read took a ticket
    int err = SSL_get_error(ssl, rc);
    if (err != SSL_ERROR_WANT_READ) {
      return Drive(ssl, fd, deadline, "remote error", [rc] { return rc; });
    }
    TRY(bool ready, Wait(fd, POLLIN, asked ? deadline : ask_at));
    if (!ready && asked) {
      return platform::Errorf(
          "tls handshake with {}: i/o timeout: no word from the server on the client "
          "certificate within {} ms",
          addr, timeout.count());
    }
  }
  return platform::Ok();
}

// OpenSSL writes to the socket with write(2): a server that hangs up would
// end the process with SIGPIPE. Blocks it on this thread for the scope and
// takes back a SIGPIPE raised meanwhile; one that was pending before stays.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

Result<ossl::Ctx> ClientContext(const TLSConfig& tls) {
  ossl::Ctx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return ossl::Failure("tls context");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
  TRY(std::vector<ossl::X509Ptr> roots, ossl::ParseCerts(tls.ca_pem));
  for (auto& root : roots) {
    if (X509_STORE_add_cert(store, root.get()) != 1) return ossl::Failure("trust authority");
  }
  TRY(std::vector<ossl::X509Ptr> certs, ossl::ParseCerts(tls.cert_pem));
  if (certs.empty()) return Error("tls: no client certificate");
  TRY(ossl::PKey key, ossl::ParseKey(tls.key_pem));
  if (SSL_CTX_use_certificate(ctx.get(), certs.front().get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    return ossl::Failure("tls: client certificate");
  }
  return ctx;
}

}  // namespace

Result<TLSConfig> X509CertGenerator::ReadTLSConfig(const std::string& /*addr*/,
                                                   const auth::Options& auth) {
  log::Debugf("Reading CA certificate from {}", auth.CaCertPath);
  TRY(std::string ca, ossl::ReadFile(auth.CaCertPath));
  log::Debugf("Reading client certificate from {}", auth.ClientCertPath);
  TRY(std::string cert, ossl::ReadFile(auth.ClientCertPath));
  log::Debugf("Reading client key from {}", auth.ClientKeyPath);
  TRY(std::string key, ossl::ReadFile(auth.ClientKeyPath));

  TLSConfig tls;
  auto roots = ossl::ParseCerts(ca);
  if (!roots || roots->empty()) return Error("There was an error reading certificate");
  for (auto& root : *roots) {
    TRY(std::string pem, ossl::CertPEM(root.get()));
    tls.ca_pem += pem;
  }
  TRY(std::vector<ossl::X509Ptr> certs, Wrap(ossl::ParseCerts(cert), "tls: client certificate"));
  if (certs.empty()) return Error("tls: failed to find any PEM data in certificate input");
  TRY(ossl::PKey pkey, Wrap(ossl::ParseKey(key), "tls: client key"));
  if (X509_check_private_key(certs.front().get(), pkey.get()) != 1) {
    ERR_clear_error();
    return Error("tls: private key does not match public key");
  }
  TRY(tls.cert_pem, ossl::CertPEM(certs.front().get()));
  TRY(tls.key_pem, ossl::KeyPEM(pkey.get()));
  return tls;
}

Result<bool> X509CertGenerator::ValidateCertificate(const std::string& addr,
                                                    const auth::Options& auth) {
  return ValidateCertificateWithin(addr, auth, kDialTimeout);
}

Result<bool> ValidateCertificateWithin(const std::string& addr, const auth::Options& auth,
                                       std::chrono::milliseconds timeout) {
  TRY(TLSConfig tls, X509CertGenerator().ReadTLSConfig(addr, auth));
  TRY(ossl::Ctx ctx, ClientContext(tls));
  TRY(HostPort hp, SplitHostPort(addr));
  auto deadline = SteadyClock::now() + timeout;
  TRY(platform::io::Fd fd, Dial(hp, deadline));

  ossl::Ssl ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), fd.Get()) != 1) return ossl::Failure("tls");
  unsigned char ip[16];
  bool is_ip =
      inet_pton(AF_INET, hp.host.c_str(), ip) == 1 || inet_pton(AF_INET6, hp.host.c_str(), ip) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (is_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, hp.host.c_str()) != 1) return ossl::Failure("tls");
  } else {
    if (SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(hp.host.c_str())) != 1 ||
        SSL_set1_host(ssl.get(), hp.host.c_str()) != 1) {
      return ossl::Failure("tls");
    }
  }
  SigpipeBlock no_sigpipe;
  Verdict verdict;
  SSL_set_msg_callback(ssl.get(), OnMessage);
  SSL_set_msg_callback_arg(ssl.get(), &verdict);

  std::string what = fmt::format("tls handshake with {}", addr);
  auto started = SteadyClock::now();
  TRY(Drive(ssl.get(), fd.Get(), deadline, what, [&] { return SSL_connect(ssl.get()); }));
  // A refusal takes one more round trip; the handshake took about two.
  auto grace =
      std::max<SteadyClock::duration>(std::chrono::milliseconds(200), SteadyClock::now() - started);
  TRY(AwaitServerVerdict(ssl.get(), fd.Get(), addr, verdict, grace, deadline, timeout));
  return true;
}

}  // namespace castwick::cert
