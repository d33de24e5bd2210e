#include "libcastwick/cert/cert.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/cert/ossl.h"
#include "libcastwick/cert/validate.h"
#include "platform/clock/clock.h"
#include "platform/io/fd.h"
#include "platform/process/process.h"
#include "test/support/read_file.h"
#include "test/support/temp_dir.h"
#include "test/support/tls_engine.h"

namespace castwick::cert {
namespace {

namespace fs = std::filesystem;
using test::support::ReadFile;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

ossl::X509Ptr LoadCert(const fs::path& p) {
  auto certs = ossl::ParseCerts(ReadFile(p));
  if (!certs || certs->empty()) return nullptr;
  return std::move(certs->front());
}

// Runs `openssl verify` on `leaf` against `ca` for the given purpose: empty
// when it passed, else what went wrong.
std::string OpensslVerify(const fs::path& ca, const fs::path& leaf, const char* purpose) {
  auto out = std::make_shared<platform::io::StringWriter>();
  auto cmd = platform::process::MakeCommand(
      "openssl", {"verify", "-CAfile", ca.string(), "-purpose", purpose, leaf.string()});
  cmd.stdout_writer = out;
  cmd.stderr_writer = out;
  auto r = platform::process::Run(std::move(cmd));
  if (!r) return r.error().Text() + ": " + out->Text();
  return "";
}

class CertTest : public ::testing::Test {
 protected:
  std::string P(const char* name) const { return (dir_ / name).string(); }

  void MakeCA(const char* prefix = "ca") {
    ASSERT_TRUE(GenerateCACertificate(P(prefix) + ".pem", P(prefix) + "-key.pem", "ada", 2048));
  }
  Options Leaf(std::vector<std::string> hosts, const char* name, const char* ca = "ca") {
    Options o;
    o.Hosts = std::move(hosts);
    o.CertFile = P(name) + ".pem";
    o.KeyFile = P(name) + "-key.pem";
    o.CAFile = P(ca) + ".pem";
    o.CAKeyFile = P(ca) + "-key.pem";
    o.Org = "ada.dev";
    o.Bits = 2048;
    return o;
  }
  auth::Options Auth(const char* ca = "ca", const char* client = "cert") const {
    auth::Options a;
    a.CertDir = dir_.path();
    a.CaCertPath = P(ca) + ".pem";
    a.CaPrivateKeyPath = P(ca) + "-key.pem";
    a.ClientCertPath = P(client) + ".pem";
    a.ClientKeyPath = P(client) + "-key.pem";
    return a;
  }

  test::support::TempDir dir_;
};

TEST(ValidityStart, FiveMinutesBackAtWholeMinutes) {
  const char* old_tz = getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  using std::chrono::seconds;
  using Tp = std::chrono::system_clock::time_point;
  // 2024-03-10 00:02:30 UTC and 2024-03-10 10:05:59 UTC.
  const Tp day = Tp(seconds(1710028800));
  EXPECT_EQ(ValidityStart(day + seconds(150)), day - seconds(180));
  EXPECT_EQ(ValidityStart(day + seconds(10 * 3600 + 5 * 60 + 59)), day + seconds(10 * 3600));
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(CertTest, ServerCertificateNamesUsagesAndFiles) {
  MakeCA();
  Options o = Leaf({"10.0.0.5", "localhost", "::1"}, "server");
  o.SwarmMaster = true;
  ASSERT_TRUE(GenerateCert(o));

  ASSERT_EQ(OpensslVerify(dir_ / "ca.pem", dir_ / "server.pem", "sslserver"), "");
  ASSERT_EQ(OpensslVerify(dir_ / "ca.pem", dir_ / "server.pem", "sslclient"), "");

  ossl::X509Ptr cert = LoadCert(dir_ / "server.pem");
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "10.0.0.5", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "::1", 0), 1);
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(cert.get(), "10.0.0.6", 0), 0);
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), XKU_SSL_SERVER | XKU_SSL_CLIENT);
  EXPECT_EQ(X509_get_key_usage(cert.get()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT));

  // Exactly 1080 days, starting at a whole minute.
  int days = 0, secs = 0;
  ASSERT_EQ(
      ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())),
      1);
  EXPECT_EQ(days, 1080);
  EXPECT_EQ(secs, 0);

  EXPECT_THAT(ReadFile(dir_ / "server-key.pem"), StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_THAT(ReadFile(dir_ / "ca-key.pem"), StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_EQ(fs::status(dir_ / "server-key.pem").permissions(), fs::perms(0600));
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(dir_ / "server.pem").permissions(), fs::perms(0666 & ~mask));

  ossl::X509Ptr ca = LoadCert(dir_ / "ca.pem");
  ASSERT_TRUE(ca);
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_get_key_usage(ca.get()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT |
                                  KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
}

TEST_F(CertTest, ClientCertificateHasNoNames) {
  MakeCA();
  ASSERT_TRUE(GenerateCert(Leaf({""}, "cert")));
  ASSERT_EQ(OpensslVerify(dir_ / "ca.pem", dir_ / "cert.pem", "sslclient"), "");
  EXPECT_NE(OpensslVerify(dir_ / "ca.pem", dir_ / "cert.pem", "sslserver"), "");
  ossl::X509Ptr cert = LoadCert(dir_ / "cert.pem");
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1), -1);
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_CLIENT));
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  // Server certificate without SwarmMaster: server use only.
  ASSERT_TRUE(GenerateCert(Leaf({"example.com"}, "server")));
  EXPECT_NE(OpensslVerify(dir_ / "ca.pem", dir_ / "server.pem", "sslclient"), "");
}

TEST_F(CertTest, BrokenInputsAreErrors) {
  MakeCA();
  MakeCA("other");
  std::ofstream(P("junk.pem")) << "not a pem\n";
  std::ofstream(P("cut.pem")) << ReadFile(dir_ / "ca.pem").substr(0, 200);

  Options mismatched = Leaf({"x"}, "server");
  mismatched.CAKeyFile = P("other-key.pem");
  EXPECT_FALSE(GenerateCert(mismatched));
  Options junk_ca = Leaf({"x"}, "server");
  junk_ca.CAFile = P("junk.pem");
  EXPECT_FALSE(GenerateCert(junk_ca));
  Options cut_ca = Leaf({"x"}, "server");
  cut_ca.CAFile = P("cut.pem");
  EXPECT_FALSE(GenerateCert(cut_ca));
  Options junk_key = Leaf({"x"}, "server");
  junk_key.CAKeyFile = P("junk.pem");
  EXPECT_FALSE(GenerateCert(junk_key));
  Options missing = Leaf({"x"}, "server");
  missing.CAFile = P("absent.pem");
  EXPECT_FALSE(GenerateCert(missing));
  EXPECT_FALSE(fs::exists(dir_ / "server.pem"));

  auto date = CheckCertificateDate(P("junk.pem"));
  ASSERT_FALSE(date);
  EXPECT_EQ(date.error().Text(), "Failed to decode PEM data");
  EXPECT_FALSE(CheckCertificateDate(P("cut.pem")));
  EXPECT_FALSE(CheckCertificateDate(P("absent.pem")));
  auto ok = CheckCertificateDate(P("ca.pem"));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);

  ASSERT_TRUE(GenerateCert(Leaf({""}, "cert")));
  auth::Options a = Auth();
  a.CaCertPath = P("junk.pem");
  auto tls = ReadTLSConfig("", a);
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().Text(), "There was an error reading certificate");
  a = Auth();
  a.ClientKeyPath = P("other-key.pem");
  EXPECT_FALSE(ReadTLSConfig("", a));
  a = Auth();
  a.ClientCertPath = P("junk.pem");
  EXPECT_FALSE(ReadTLSConfig("", a));
  auto good = ReadTLSConfig("", Auth());
  ASSERT_TRUE(good) << good.error().Text();
  EXPECT_THAT(good->ca_pem, StartsWith("-----BEGIN CERTIFICATE-----"));
}

TEST_F(CertTest, BootstrapMakesOnceAndRefusesAnOrphanKey) {
  setenv("USER", "ada", 1);
  auth::Options a = Auth();
  a.CertDir = (dir_ / "certs" / "deep").string();
  a.CaCertPath = a.CertDir + "/ca.pem";
  a.CaPrivateKeyPath = a.CertDir + "/ca-key.pem";
  a.ClientCertPath = a.CertDir + "/cert.pem";
  a.ClientKeyPath = a.CertDir + "/key.pem";
  ASSERT_TRUE(BootstrapCertificates(a));
  EXPECT_EQ(fs::status(a.CertDir).permissions(), fs::perms(0700));
  ASSERT_EQ(OpensslVerify(a.CaCertPath, a.ClientCertPath, "sslclient"), "");
  ossl::X509Ptr client = LoadCert(a.ClientCertPath);
  ASSERT_TRUE(client);
  char org[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(client.get()), NID_organizationName, org,
                            sizeof org);
  EXPECT_STREQ(org, "ada.<bootstrap>");

  std::string ca_before = ReadFile(a.CaCertPath), client_before = ReadFile(a.ClientCertPath);
  ASSERT_TRUE(BootstrapCertificates(a));
  EXPECT_EQ(ReadFile(a.CaCertPath), ca_before);
  EXPECT_EQ(ReadFile(a.ClientCertPath), client_before);

  fs::remove(a.CaCertPath);
  auto r = BootstrapCertificates(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "certificate authority key already exists");
}

TEST_F(CertTest, ReplacedAuthorityBringsANewClientCertificate) {
  auth::Options a = Auth();
  {
    // Made in 1970 by the fake clock: long expired by the real one.
    platform::clock::FakeClock fake;
    platform::clock::ScopedClock scoped(fake);
    ASSERT_TRUE(BootstrapCertificates(a));
    auto valid = CheckCertificateDate(a.CaCertPath);
    ASSERT_TRUE(valid);
    EXPECT_TRUE(*valid);
  }
  auto valid = CheckCertificateDate(a.CaCertPath);
  ASSERT_TRUE(valid);
  EXPECT_FALSE(*valid);
  ASSERT_TRUE(BootstrapCertificates(a));
  // A client certificate from the old authority would fail here.
  EXPECT_EQ(OpensslVerify(a.CaCertPath, a.ClientCertPath, "sslclient"), "");
}

// A TLS server on loopback that trusts `ca` for client certificates and
// serves until the client goes away: it answers what it is asked, as an
// engine does, or, when `silent`, nothing at all. Under TLS 1.3 it sends
// `tickets` session tickets once it took the client's certificate.
class LoopbackServer {
 public:
  LoopbackServer(const std::string& cert, const std::string& key, const std::string& ca,
                 int max_version, int connections, bool silent = false, size_t tickets = 2)
      : ctx_(SSL_CTX_new(TLS_server_method())), silent_(silent) {
    // A server that failed to load its keys would refuse every client, and
    // the cases that expect a refusal would pass for the wrong reason.
    ready_ = ctx_ && SSL_CTX_set_max_proto_version(ctx_.get(), max_version) == 1 &&
             SSL_CTX_use_certificate_file(ctx_.get(), cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_use_PrivateKey_file(ctx_.get(), key.c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_load_verify_locations(ctx_.get(), ca.c_str(), nullptr) == 1;
    if (!ready_) return;
    SSL_CTX_set_num_tickets(ctx_.get(), tickets);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ready_ = listener_ &&
             bind(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             listen(listener_.Get(), 4) == 0 &&
             getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (!ready_) return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) Serve();
    });
  }
  ~LoopbackServer() {
    // Wakes an accept for a connection that a failed test never made.
    if (listener_) shutdown(listener_.Get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  // Whether it loaded its keys and listens.
  bool Ready() const { return ready_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    platform::io::Fd conn(accept(listener_.Get(), nullptr, nullptr));
    if (!conn) return;
    ossl::Ssl ssl(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), conn.Get());
    if (SSL_accept(ssl.get()) == 1) {
      // Answers what it is asked, as an engine does.
      static constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";
      char buf[64];
      while (SSL_read(ssl.get(), buf, sizeof buf) > 0) {
        if (!silent_) SSL_write(ssl.get(), kAnswer.data(), static_cast<int>(kAnswer.size()));
      }
    }
    ERR_clear_error();
  }

  ossl::Ctx ctx_;
  bool silent_;
  platform::io::Fd listener_;
  bool ready_ = false;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(CertTest, ValidateCertificateOverARealHandshake) {
  // The test's own server writes alerts to clients that hung up.
  ASSERT_NE(signal(SIGPIPE, SIG_IGN), SIG_ERR);
  MakeCA();
  MakeCA("other");
  ASSERT_TRUE(GenerateCert(Leaf({"127.0.0.1"}, "server")));
  ASSERT_TRUE(GenerateCert(Leaf({"example.com"}, "named")));
  ASSERT_TRUE(GenerateCert(Leaf({"127.0.0.1"}, "stranger", "other")));
  ASSERT_TRUE(GenerateCert(Leaf({""}, "cert")));
  ASSERT_TRUE(GenerateCert(Leaf({""}, "rogue", "other")));

  struct Case {
    const char* name;
    const char* server;  // certificate the server presents
    const char* client;  // certificate the client offers
    int max_version;
    const char* want_error;  // nullptr: accepted
  };
  const Case kCases[] = {
      {"accepted 1.3", "server", "cert", TLS1_3_VERSION, nullptr},
      {"accepted 1.2", "server", "cert", TLS1_2_VERSION, nullptr},
      // Under 1.3 the client's handshake succeeds; the refusal comes after.
      {"client refused 1.3", "server", "rogue", TLS1_3_VERSION, "alert"},
      {"client refused 1.2", "server", "rogue", TLS1_2_VERSION, "alert"},
      {"unknown authority", "stranger", "cert", TLS1_3_VERSION, "certificate verify failed"},
      {"wrong name", "named", "cert", TLS1_3_VERSION, "certificate verify failed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string server_cert = P(c.server) + std::string(".pem");
    std::string server_key = P(c.server) + std::string("-key.pem");
    LoopbackServer server(server_cert, server_key, P("ca.pem"), c.max_version, 1);
    ASSERT_TRUE(server.Ready());
    auto r = ValidateCertificate(server.Addr(), Auth("ca", c.client));
    if (c.want_error == nullptr) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_TRUE(*r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().Text(), HasSubstr(c.want_error));
    }
  }
}

TEST_F(CertTest, ValidateCertificateDecidesFromTheEnginesAnswerNotFromATicket) {
  MakeCA();
  ASSERT_TRUE(GenerateCert(Leaf({"127.0.0.1"}, "server")));
  ASSERT_TRUE(GenerateCert(Leaf({""}, "cert")));
  MakeCA("other");
  ASSERT_TRUE(GenerateCert(Leaf({""}, "rogue", "other")));
  fs::create_directories(dir_ / "www");
  // An engine under TLS 1.3 that takes the certificate and sends no ticket.
  test::support::TLSEngine engine(dir_ / "www", dir_.path(), "-tls1_3 -num_tickets 0");
  ASSERT_FALSE(engine.Addr().empty());

  auto started = std::chrono::steady_clock::now();
  auto r = ValidateCertificate(engine.Addr(), Auth("ca", "cert"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(*r);
  EXPECT_LT(took, std::chrono::seconds(5));

  auto refused = ValidateCertificate(engine.Addr(), Auth("ca", "rogue"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), HasSubstr("alert"));
}

TEST_F(CertTest, ValidateCertificateTakesATicketAsAcceptanceAndATimeOutAsOurs) {
  // The test's own server writes alerts to clients that hung up.
  ASSERT_NE(signal(SIGPIPE, SIG_IGN), SIG_ERR);
  MakeCA();
  ASSERT_TRUE(GenerateCert(Leaf({"127.0.0.1"}, "server")));
  ASSERT_TRUE(GenerateCert(Leaf({""}, "cert")));
  MakeCA("other");
  ASSERT_TRUE(GenerateCert(Leaf({""}, "rogue", "other")));
  // TLS 1.3 servers that take certificates of the authority and answer
  // nothing whatever they are sent, with tickets and without.
  LoopbackServer with_tickets(P("server.pem"), P("server-key.pem"), P("ca.pem"), TLS1_3_VERSION, 2,
                              true, 2);
  ASSERT_TRUE(with_tickets.Ready());
  auto started = std::chrono::steady_clock::now();
  auto taken = ValidateCertificate(with_tickets.Addr(), Auth("ca", "cert"));
  ASSERT_TRUE(taken) << taken.error().Text();
  EXPECT_TRUE(*taken);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  auto refused = ValidateCertificate(with_tickets.Addr(), Auth("ca", "rogue"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), HasSubstr("alert"));

  // No ticket and no answer: after the time-out, which this case lets pass
  // for real, the error says that we gave up, not that the server refused.
  LoopbackServer silent(P("server.pem"), P("server-key.pem"), P("ca.pem"), TLS1_3_VERSION, 1, true,
                        0);
  ASSERT_TRUE(silent.Ready());
  auto timed_out =
      ValidateCertificateWithin(silent.Addr(), Auth("ca", "cert"), std::chrono::milliseconds(600));
  ASSERT_FALSE(timed_out);
  EXPECT_THAT(timed_out.error().Text(), HasSubstr("i/o timeout"));
  EXPECT_THAT(timed_out.error().Text(), Not(HasSubstr("remote error")));
}

TEST_F(CertTest, ValidateCertificateOnARefusedConnection) {
  MakeCA();
  ASSERT_TRUE(GenerateCert(Leaf({""}, "cert")));
  // A port that was just free: bind, read it, close.
  platform::io::Fd s(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(s.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  s.Reset();
  auto r = ValidateCertificate("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), Auth());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("connection refused"));
  EXPECT_FALSE(ValidateCertificate("127.0.0.1", Auth()));
}

}  // namespace
}  // namespace castwick::cert
