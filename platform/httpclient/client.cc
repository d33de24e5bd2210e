#include "platform/httpclient/client.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/httpclient/redirect.h"

namespace platform::httpclient {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Received {
  CURL* curl = nullptr;
  std::string status;
  std::string body;
  size_t max_body = 0;
  bool length_checked = false;
  bool known_length = false;
  size_t kept = 0;                  // body bytes so far
  std::vector<std::string> pieces;  // the body, while its length is unknown
  std::string what;                 // "GET <url>", for the errors
  // Streaming: where the body goes and who hears of the head first.
  const Client::OnHead* on_head = nullptr;
  io::Writer* sink = nullptr;
  bool head_done = false;
  std::optional<Error> failure;  // from the head callback or the sink
};

Response Head(Received& r) {
  long code = 0;
  curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &code);
  Response head;
  head.status_code = static_cast<int>(code);
  head.status = r.status.empty() ? std::to_string(code) : r.status;
  return head;
}

// Runs the head callback once; false when it refused the answer.
bool HeadOnce(Received& r) {
  if (r.head_done || r.on_head == nullptr) return true;
  r.head_done = true;
  curl_off_t length = -1;
  curl_easy_getinfo(r.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  auto ok = (*r.on_head)(Head(r), length >= 0 ? std::optional<int64_t>(length) : std::nullopt);
  if (ok) return true;
  r.failure = std::move(ok).error();
  return false;
}

// Keeps the body in memory, at most max_body bytes of it: a length header
// that announces more ends the transfer at once, and so does the first piece
// beyond the bound. A body of known length goes straight into its place; one
// of unknown length is kept in pieces and joined once it is whole, since
// growing one buffer would hold the old and the new at once, nearly twice
// the bound for an answer that is then refused.
constexpr size_t kPiece = size_t{1} << 20;

bool Keep(Received& r, std::string_view piece) {
  if (!r.length_checked) {
    r.length_checked = true;
    curl_off_t length = -1;
    curl_easy_getinfo(r.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<uint64_t>(length) > r.max_body) {
      r.failure =
          Errorf("{}: answer of {} bytes is longer than {} bytes", r.what, length, r.max_body);
      return false;
    }
    if (length > 0) {
      r.body.reserve(static_cast<size_t>(length));
      r.known_length = true;
    }
  }
  if (piece.size() > r.max_body - r.kept) {
    r.failure = Errorf("{}: answer longer than {} bytes", r.what, r.max_body);
    return false;
  }
  r.kept += piece.size();
  if (r.known_length) {
    r.body.append(piece);
    return true;
  }
  if (r.pieces.empty() || r.pieces.back().size() + piece.size() > kPiece) r.pieces.emplace_back();
  r.pieces.back().append(piece);
  return true;
}

// The body of unknown length in one text, each piece given back once copied.
void Join(Received& r) {
  if (r.pieces.empty()) return;
  if (r.pieces.size() == 1) {
    r.body = std::move(r.pieces.front());
  } else {
    r.body.reserve(r.kept);
    for (std::string& p : r.pieces) {
      r.body.append(p);
      std::string().swap(p);
    }
  }
  r.pieces.clear();
}

size_t OnBody(char* data, size_t size, size_t n, void* arg) {
  auto* r = static_cast<Received*>(arg);
  if (r->sink == nullptr) {
    // No exception may cross the library's C frames.
    try {
      return Keep(*r, std::string_view(data, size * n)) ? size * n : 0;
    } catch (const std::bad_alloc&) {
      r->failure = Errorf("{}: out of memory for the answer", r->what);
      return 0;
    }
  }
  if (!HeadOnce(*r)) return 0;
  auto written = r->sink->Write(std::string_view(data, size * n));
  if (!written) {
    r->failure = std::move(written).error();
    return 0;
  }
  return size * n;
}

// Keeps the reason phrase of the last status line: after a "100 Continue"
// comes the real one.
size_t OnHeader(char* data, size_t size, size_t n, void* arg) {
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    static_cast<Received*>(arg)->status = std::string(rest);
  }
  return size * n;
}

struct SockoptArg {
  const Options* options;
};

int OnSocket(void* arg, curl_socket_t fd, curlsocktype purpose) {
  const auto* a = static_cast<const SockoptArg*>(arg);
  if (purpose == CURLSOCKTYPE_IPCXN && a->options->on_connection) {
    a->options->on_connection(fd, a->options->connect_timeout);
  }
  return CURL_SOCKOPT_OK;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

curl_blob Blob(const std::string& s) {
  return curl_blob{const_cast<char*>(s.data()), s.size(), CURL_BLOB_NOCOPY};
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Client::Client(Options options) : options_(std::move(options)) { Init(); }

Result<Response> Client::Do(const Request& request) const {
  return Perform(request, nullptr, nullptr);
}

Result<Response> Client::Stream(const Request& request, const OnHead& on_head,
                                io::Writer& body) const {
  return Perform(request, &on_head, &body);
}

Result<Response> Client::Perform(const Request& request, const OnHead* on_head,
                                 io::Writer* sink) const {
  if (HasLineBreak(request.method) || HasLineBreak(request.url)) {
    return Error("http request: line break in method or URL");
  }
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Error("http request: cannot start the client");
  CURL* c = curl.get();
  char error_text[CURL_ERROR_SIZE] = {};
  Received received;
  received.curl = c;
  received.on_head = on_head;
  received.sink = sink;
  received.max_body = options_.max_body;
  received.what = fmt::format("{} {}", request.method, request.url);
  SockoptArg sockopt{&options_};

  std::unique_ptr<curl_slist, CurlFree> headers;
  auto add_header = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  bool content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (HasLineBreak(name) || HasLineBreak(value) || name.empty()) {
      return Error("http request: bad header");
    }
    if (curl_strequal(name.c_str(), "Content-Type") != 0) content_type = true;
    if (!add_header(fmt::format("{}: {}", name, value))) {
      return Error("http request: out of memory");
    }
  }
  // curl adds a form type to every POST and an Expect to large ones unless told.
  if (!content_type && !add_header("Content-Type:")) return Error("http request: out of memory");
  if (!add_header("Expect:")) return Error("http request: out of memory");

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (!options_.proxy_from_environment) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (options_.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, RedirectProtocols(request.url));
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &sockopt);
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }
  if (options_.unix_socket) {
    curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, options_.unix_socket->c_str());
  }
  curl_blob ca{}, cert{}, key{};
  if (options_.tls) {
    const TLS& tls = *options_.tls;
    ca = Blob(tls.ca_pem);
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!tls.cert_pem.empty()) {
      cert = Blob(tls.cert_pem);
      key = Blob(tls.key_pem);
      curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
      curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &key);
      curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
    }
  }

  CURLcode rc = curl_easy_perform(c);
  if (received.failure) return std::move(*received.failure);
  if (rc != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    if (os_errno == ECONNREFUSED) text += " (connection refused)";
    // The request itself named https, so the protocol refused is a
    // redirect's.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL &&
        std::string_view(RedirectProtocols(request.url)) == "https") {
      text = "redirect from https to another protocol refused (" + text + ")";
    }
    return Error::WithDetail(fmt::format("{} {}: {}", request.method, request.url, text),
                             TransportFailure{static_cast<int>(os_errno)});
  }
  if (sink != nullptr && !HeadOnce(received)) return std::move(*received.failure);
  Response response = Head(received);
  try {
    Join(received);
  } catch (const std::bad_alloc&) {
    return Errorf("{}: out of memory for the answer", received.what);
  }
  response.body = std::move(received.body);
  return response;
}

}  // namespace platform::httpclient
