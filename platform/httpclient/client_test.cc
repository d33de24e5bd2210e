/*
 * Runs the HTTP client against real sockets on this machine, with servers that play back raw
 * answers written in the tests. A test sets up its server, sends requests through Do or Stream,
 * then checks the result and often the request text that the server recorded. Scripted answers are
 * used up in order, so the requests must be sent in the order of the list. EndlessServer stands in
 * where no fixed script will do, for a body that never ends. The last test makes its own
 * certificate and checks redirects that start from https.
 */
#include "platform/httpclient/client.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "test/support/fake_http_server.h"
#include "test/support/memory_cap.h"
#include "test/support/temp_dir.h"
#include "test/support/tls_engine.h"

namespace platform::httpclient {
namespace {

using test::support::Answer;
using test::support::FakeServer;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(Client, SendsTheRequestAndReadsAnyStatus) {
  // The three answers pair by position with the three requests below.
  FakeServer server({Answer("201 Created", "{\"Id\":\"x\"}"), Answer("500 Server Error", "boom"),
                     Answer("200 OK", "")});
  Client client({});
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

  auto r = client.Do({"POST",
                      base + "/v1/create?name=a",
                      {{"Content-Type", "application/json"}, {"X-Extra", "1"}},
                      std::string("{\"a\":1}")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status_code, 201);
  EXPECT_EQ(r->status, "201 Created");
  EXPECT_EQ(r->body, "{\"Id\":\"x\"}");

  // The exchange itself worked, so a 500 comes back as a response with its body and not as an
  // error.
  r = client.Do({"GET", base + "/v1/version", {}, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "500 Server Error");
  EXPECT_EQ(r->body, "boom");

  // A POST without body and without a content type gets neither from the client.
  r = client.Do({"POST", base + "/pull", {}, std::nullopt});
  ASSERT_TRUE(r);

  auto reqs = server.Requests();
  // The count is asserted first because the lines below index up to reqs[2].
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_THAT(reqs[0], StartsWith("POST /v1/create?name=a HTTP/1.1\r\n"));
  EXPECT_THAT(reqs[0], HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_THAT(reqs[0], HasSubstr("\r\nX-Extra: 1\r\n"));
  EXPECT_THAT(reqs[0], HasSubstr("\r\n\r\n{\"a\":1}"));
  EXPECT_THAT(reqs[1], StartsWith("GET /v1/version HTTP/1.1\r\n"));
  EXPECT_THAT(reqs[2], StartsWith("POST /pull HTTP/1.1\r\n"));
  EXPECT_THAT(reqs[2], Not(HasSubstr("Content-Type")));
  // The zero length tells the server that the request ends with its head.
  EXPECT_THAT(reqs[2], HasSubstr("Content-Length: 0\r\n"));
}

TEST(Client, OverAUnixSocket) {
  test::support::TempDir dir;
  std::string path = dir.path() + "/server.sock";
  FakeServer server({Answer("200 OK", "ok")}, path);
  Options opts;
  // The socket path decides where the client connects. The host in the URL is sent only as the
  // Host header, so it need not resolve to anything.
  opts.unix_socket = path;
  auto r = Client(opts).Do({"GET", "http://unix.sock/v1/version", {}, std::nullopt});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body, "ok");
  EXPECT_THAT(server.Requests().at(0), HasSubstr("\r\nHost: unix.sock\r\n"));
}

TEST(Client, StreamsTheBodyAfterTheHead) {
  // Three ways a streamed answer can go: a body of announced length, a status that the head
  // callback refuses, and a body that ends only when the connection closes.
  FakeServer server({Answer("200 OK", std::string(100000, 'x')), Answer("404 Not Found", "gone"),
                     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length"});
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  Client client({});
  io::StringWriter body, other, unknown;
  // Points at the writer of the running request, so that the one callback can check that no body
  // byte arrived before the head. It must be moved on before each further Stream call.
  io::StringWriter* current = &body;
  std::optional<int64_t> length;
  int heads = 0;
  auto on_head = [&](const Response& head, std::optional<int64_t> len) -> Status {
    ++heads;
    length = len;
    EXPECT_EQ(current->Text().size(), 0u);
    // An error returned from here ends the transfer and becomes the result of Stream, so "gone"
    // never reaches the writer.
    if (head.status_code != 200) return Error("refused " + head.status);
    return Ok();
  };
  auto r = client.Stream({"GET", base, {}, {}}, on_head, body);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(length, 100000);
  EXPECT_EQ(body.Text(), std::string(100000, 'x'));
  // The body went to the writer, so the response's own body stays empty.
  EXPECT_EQ(r->body, "");

  current = &other;
  auto refused = client.Stream({"GET", base, {}, {}}, on_head, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "refused 404 Not Found");
  EXPECT_EQ(other.Text(), "");

  current = &unknown;
  ASSERT_TRUE(client.Stream({"GET", base, {}, {}}, on_head, unknown));
  // The variable still held the length of the refused answer, so an empty value here shows that
  // the callback ran again and was told of no length.
  EXPECT_EQ(length, std::nullopt);
  EXPECT_EQ(unknown.Text(), "no length");
}

// "302 Found" to `location`.
std::string Redirect(const std::string& location) {
  // The zero length completes the answer at once, and the close tells the client not to reuse the
  // connection for the next hop.
  return "HTTP/1.1 302 Found\r\nLocation: " + location +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

TEST(Client, FollowsRedirectsOnlyWhenAskedAndOnlyToTheWeb) {
  // The request count matters as much as the status: it shows that a refused hop was never sent.
  struct Case {
    const char* name;
    int max_redirects;
    std::vector<std::string> answers;
    int want_status;  // 0: an error
    size_t want_requests;
  };
  // With a limit of 1, /a and /b are requested and the redirect to /c is one too many: an error
  // after 2 requests, with the last answer unused. In the scheme case the limit of 2 has room for
  // the hop, so it is the scheme that fails it.
  const Case kCases[] = {
      {"not asked: the redirect is the answer", 0, {Redirect("/b"), Answer("200 OK", "b")}, 302, 1},
      {"followed", 2, {Redirect("/b"), Redirect("/c"), Answer("200 OK", "c")}, 200, 3},
      {"one too many", 1, {Redirect("/b"), Redirect("/c"), Answer("200 OK", "c")}, 0, 2},
      {"to another scheme", 2, {Redirect("file:///etc/hostname")}, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.answers);
    Options opts;
    opts.max_redirects = c.max_redirects;
    auto r = Client(opts).Do(
        {"GET", "http://127.0.0.1:" + std::to_string(server.Port()) + "/a", {}, {}});
    if (c.want_status == 0) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->status_code, c.want_status);
    }
    EXPECT_EQ(server.Requests().size(), c.want_requests);
  }
}

TEST(Client, TransportFailuresAndBadInput) {
  // A port that was just free.
  int port;
  {
    // The probe is destroyed at the end of this block, which frees its port, so nothing listens
    // there when the client connects.
    FakeServer probe({});
    port = probe.Port();
  }
  auto r = Client({}).Do({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("connection refused"));
  // Besides its text the error carries a typed detail, from which a caller can take the errno
  // without parsing the message.
  const auto* detail = r.error().As<TransportFailure>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->os_errno, ECONNREFUSED);

  // A line break in a URL or in a header value would begin a new header line in the request. A
  // "file:" URL would name something on the local disc and not on a server.
  EXPECT_FALSE(Client({}).Do({"GET", "http://127.0.0.1:1/\r\nX: y", {}, {}}));
  EXPECT_FALSE(Client({}).Do({"GET", "http://127.0.0.1:1/", {{"X", "a\r\nInjected: 1"}}, {}}));
  EXPECT_FALSE(Client({}).Do({"GET", "file:///etc/hostname", {}, {}}));

  // A body cut short of its length is a failure, not a short answer.
  FakeServer cut({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"});
  EXPECT_FALSE(Client({}).Do({"GET", "http://127.0.0.1:" + std::to_string(cut.Port()), {}, {}}));
}

// A peer that answers one request with a head and then bytes without end,
// until the client goes away, and counts what it managed to send.
class EndlessServer {
 public:
  // The address is zeroed, so the kernel picks a free port and getsockname reads it back. A
  // constructor cannot return a status, so the outcome is kept for Ok(), to be checked before the
  // URL is used. The thread starts last, once the socket is listening.
  explicit EndlessServer(std::string head) : head_(std::move(head)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 1) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EndlessServer() {
    // If no client ever came, the thread still waits in accept, and the shutdown wakes it so that
    // the join can end. The descriptor is closed only after the join, while no thread can be using
    // it.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v"; }
  bool Ok() const { return ok_; }
  // Body bytes sent once the client went away.
  size_t Sent() {
    // Waits for Serve to finish, which it does when a send fails. Calling this while the client
    // still reads would wait for ever.
    thread_.join();
    // The destructor joins without asking, and joining a thread twice throws, so an empty thread
    // takes the place of the finished one.
    thread_ = std::thread([] {});
    return sent_;
  }

 private:
  void Serve() {
    int conn = accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    char buf[4096];
    std::string req;
    // The request head may arrive in several pieces, so reading goes on until its blank line.
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    // Writing to a connection that the peer has closed would raise SIGPIPE and kill the test. With
    // MSG_NOSIGNAL the send returns -1 instead, and that is what ends the loop below.
    bool up =
        send(conn, head_.data(), head_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head_.size());
    static const std::string kPiece(size_t{1} << 16, 'x');
    while (up) {
      ssize_t n = send(conn, kPiece.data(), kPiece.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent_ += static_cast<size_t>(n);
    }
    close(conn);
  }

  std::string head_;
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  // Written by the serving thread and read only after a join, so it needs no lock.
  size_t sent_ = 0;
  std::thread thread_;
};

// The first head leaves the end of the body to the closing of the connection, the second announces
// 300 MiB (300 * 1048576 = 314572800). The bound has to hold both for counted bytes and for an
// announced length.
const char kNoLength[] = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
const char kHugeLength[] = "HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\n";

TEST(Client, AnAnswerLongerThanItsBoundIsRefusedAsItArrives) {
  Options opts;
  // 1 << 20 is 1048576, the number expected in the error text below.
  opts.max_body = size_t{1} << 20;
  for (const char* head : {kNoLength, kHugeLength}) {
    SCOPED_TRACE(head);
    EndlessServer server(head);
    ASSERT_TRUE(server.Ok());
    auto r = Client(opts).Do({"GET", server.URL(), {}, {}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), HasSubstr("longer than 1048576 bytes"));
    // Read no further than the bound and what the sockets buffer.
    EXPECT_LT(server.Sent(), size_t{16} << 20);
  }
  // The bound itself is allowed, with a length and without.
  const std::string at(opts.max_body, 'a');
  // The first two answers are exactly 1048576 bytes long and the last two one byte longer. Each
  // loop below takes two of them in turn.
  FakeServer exact({Answer("200 OK", at), std::string(kNoLength) + at, Answer("200 OK", at + "a"),
                    std::string(kNoLength) + at + "a"});
  const std::string url = "http://127.0.0.1:" + std::to_string(exact.Port());
  for (int i = 0; i < 2; ++i) {
    auto r = Client(opts).Do({"GET", url, {}, {}});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->body.size(), at.size());
  }
  for (int i = 0; i < 2; ++i) {
    auto r = Client(opts).Do({"GET", url, {}, {}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), HasSubstr("longer than"));
  }
}

TEST(Client, AnEndlessAnswerHoldsLittleMoreThanTheDefaultBound) {
  if (!test::support::AddressSpaceCapWorks()) GTEST_SKIP() << "no address-space cap here";
  // Done ahead of the capped run, so that the library's set-up is not part of it.
  Init();
  for (const char* head : {kNoLength, kHugeLength}) {
    SCOPED_TRACE(head);
    EndlessServer server(head);
    ASSERT_TRUE(server.Ok());
    // The 64 MiB kept, and a little for the library's own buffers.
    auto run = test::support::RunCapped(size_t{80} << 20, [&] {
      // The callback reports through its return value, read back as run.code: 0 for the expected
      // refusal, 2 if the endless answer was accepted, 3 for some other error. No max_body is set,
      // so the default applies: 67108864 bytes, which is 64 MiB.
      auto r = Client({}).Do({"GET", server.URL(), {}, {}});
      if (r) return 2;
      if (r.error().Text().find("longer than 67108864 bytes") == std::string::npos) {
        (void)std::fprintf(stderr, "%s\n", r.error().Text().c_str());
        return 3;
      }
      return 0;
    });
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.code, 0);
    std::printf("resident memory rose by %ld KiB\n", run.rss_rise_kib);
  }
}

TEST(Client, ARedirectFromHTTPSGoesOnlyToHTTPS) {
  test::support::TempDir dir;
  const std::filesystem::path root = dir.path();
  // The URL names the server by its IP address, so the certificate carries that address as an
  // alternative name for the host check. "-nodes" leaves the key without a passphrase, so the
  // server can load it unattended.
  auto openssl = platform::process::MakeCommand(
      "openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
       (root / "key.pem").string(), "-out", (root / "cert.pem").string()});
  ASSERT_TRUE(platform::process::Run(std::move(openssl)));
  std::ifstream cert_file(root / "cert.pem");
  // The certificate signs itself, so the client is given the same certificate to verify the server
  // with.
  TLS tls{std::string(std::istreambuf_iterator<char>(cert_file), {}), "", ""};

  FakeServer plain({Answer("200 OK", "over plain http")});
  auto write = [&](const char* name, const std::string& answer) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is requested.
    std::ofstream(root / name) << answer;
  };
  // openssl's -HTTP server sends each file as it stands, a whole answer.
  test::support::TLSServer server(
      root, {"-HTTP", "-cert", (root / "cert.pem").string(), "-key", (root / "key.pem").string()});
  ASSERT_FALSE(server.Addr().empty());
  const std::string base = "https://" + server.Addr();
  // These files can be written only now, because the redirects contain addresses known once both
  // servers run.
  write("to-plain", Redirect("http://127.0.0.1:" + std::to_string(plain.Port()) + "/x"));
  write("to-tls", Redirect(base + "/done"));
  write("done", Answer("200 OK", "over tls"));

  Options opts;
  opts.tls = tls;
  opts.max_redirects = 3;
  auto followed = Client(opts).Do({"GET", base + "/to-tls", {}, {}});
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(followed->body, "over tls");

  auto refused = Client(opts).Do({"GET", base + "/to-plain", {}, {}});
  ASSERT_FALSE(refused) << refused->body;
  EXPECT_THAT(refused.error().Text(), HasSubstr("redirect from https to another protocol refused"));
  // The limit of 3 leaves room for this hop, so the protocol is what stops it. That the plain
  // server saw no request shows the refusal came before anything was sent in the clear.
  EXPECT_TRUE(plain.Requests().empty());
}

}  // namespace
}  // namespace platform::httpclient
