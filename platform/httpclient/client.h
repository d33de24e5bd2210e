// An HTTP/1.1 client for the few requests the program makes to services it
// drives (a container engine, a release page): one request, the whole answer.
// Plain TCP, TLS with certificates given as PEM texts, or a Unix socket.
//
// A Client holds only its options; every request makes its own connection.
// Safe to use from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace platform::httpclient {

// TLS client material. The key is secret: never log this record.
struct TLS {
  std::string ca_pem;    // the only roots trusted for the server
  std::string cert_pem;  // the client certificate offered (may be empty)
  std::string key_pem;   // its key
};

struct Options {
  // Every connection goes to this socket, whatever the URL's host.
  std::optional<std::string> unix_socket;
  std::optional<TLS> tls;
  std::chrono::milliseconds connect_timeout{30000};
  // Called with each new TCP connection's descriptor and the connect time-out.
  std::function<void(int fd, std::chrono::milliseconds)> on_connection;
  // Use the proxy named by the environment (http_proxy, https_proxy,
  // no_proxy); otherwise no proxy at all.
  bool proxy_from_environment = false;
  // How many redirects a request follows, to http and https only, and from
  // https to https only; one more is an error. With 0 no redirect is
  // followed: a 3xx is the answer.
  int max_redirects = 0;
  // The most bytes of a body that Do keeps. A longer answer is refused as it
  // arrives, at its length header when that announces more, and what it
  // sent is given back; the client never holds much more than this. Stream
  // is not bounded.
  size_t max_body = size_t{64} << 20;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Absent: no body at all. A header "Content-Type" is sent only when given.
  std::optional<std::string> body;
};

struct Response {
  int status_code = 0;
  std::string status;  // "404 Not Found": the code, a blank and the reason phrase
  std::string body;
};

// The detail of an error of the transport: no answer came.
struct TransportFailure {
  int os_errno = 0;  // of the failed connection, when there was one (ECONNREFUSED)
};

// Sets the library up. main calls it once before any thread makes requests.
void Init();

class Client {
 public:
  explicit Client(Options options);
  // Sends the request and reads the whole answer. Any status is an answer;
  // only a failure to get one is an error (with a TransportFailure detail),
  // and an answer longer than max_body.
  Result<Response> Do(const Request& request) const;

  // Called once with the answer's status (body empty) and its length (none
  // when the server gave none) before any body byte reaches the writer; an
  // error from it ends the transfer with that error.
  using OnHead = std::function<Status(const Response& head, std::optional<int64_t> length)>;
  // Like Do, but the body goes to `body` as it comes instead of into memory.
  Result<Response> Stream(const Request& request, const OnHead& on_head, io::Writer& body) const;

 private:
  Result<Response> Perform(const Request& request, const OnHead* on_head, io::Writer* body) const;
  Options options_;
};

}  // namespace platform::httpclient
