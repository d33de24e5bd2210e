// The only file that includes Asio and Beast.
#include "platform/httpserver/server.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/resource.h>

namespace platform::httpserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr size_t kHeadLimit = 1 << 20;

// The system's own text for an error, in lower case like every system
// message of the program ("bind: address already in use").
std::string Text(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return ErrnoText(ec.value());
  return ec.message();
}
constexpr size_t kDrainChunk = size_t{64} * 1024;

class Listener;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Listener> listener)
      : socket_(std::move(socket)), listener_(std::move(listener)) {}
  ~Connection();

  void Start() { ReadHead(); }

 private:
  void ReadHead();
  void OnHead(beast::error_code ec);
  void DrainBody();
  void OnReply(std::string body);
  void WriteError(http::status status);
  void AfterWrite(beast::error_code ec, bool close);
  void MaybeNext();
  void Close();

  tcp::socket socket_;
  std::shared_ptr<Listener> listener_;
  // Holds the head being read and whatever a pipelining client sent after it.
  beast::flat_buffer buffer_{kHeadLimit + kDrainChunk};
  std::optional<http::request_parser<http::buffer_body>> parser_;
  bool head_request_ = false;
  bool keep_alive_ = false;
  unsigned version_ = 11;
  bool body_done_ = false;
  bool reply_written_ = false;
  bool closed_ = false;
  std::shared_ptr<http::response<http::empty_body>> empty_;
  std::shared_ptr<http::response<http::string_body>> full_;
};

// Owns the event loop and everything on it. Connections keep it alive, so a
// reply that comes after the server failed still finds its loop.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(Handler handler, int max_connections)
      : acceptor_(ioc_),
        retry_(ioc_),
        handler_(std::move(handler)),
        max_connections_(max_connections) {}

  void Accept();
  void ConnectionClosed();
  asio::io_context& Context() { return ioc_; }
  tcp::acceptor& Acceptor() { return acceptor_; }
  const Handler& Handle() const { return handler_; }
  std::optional<Error>& Failure() { return failure_; }

 private:
  void OnAccept(beast::error_code ec, tcp::socket socket);

  // Declared first so that it is destroyed last, after what runs on it.
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  Handler handler_;
  int max_connections_;
  int open_ = 0;
  bool accepting_ = false;
  std::optional<Error> failure_;
};

Connection::~Connection() { listener_->ConnectionClosed(); }

void Connection::ReadHead() {
  parser_.emplace();
  parser_->header_limit(kHeadLimit);
  parser_->body_limit(boost::none);
  body_done_ = false;
  reply_written_ = false;
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
}

void Connection::OnHead(beast::error_code ec) {
  if (ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      Close();
    } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      WriteError(http::status::request_header_fields_too_large);
    } else {
      WriteError(http::status::bad_request);
    }
    return;
  }
  const auto& req = parser_->get();
  head_request_ = req.method() == http::verb::head;
  keep_alive_ = req.keep_alive();
  version_ = req.version();
  Request request{std::string(req.method_string()), std::string(req.target())};
  // The reply may come from another thread: it is carried over to the
  // server's thread before it touches the connection, which it keeps alive
  // until then.
  listener_->Handle()(request, [self = shared_from_this()](std::string body) mutable {
    asio::io_context& ioc = self->listener_->Context();
    asio::post(ioc, [self = std::move(self), body = std::move(body)]() mutable {
      self->OnReply(std::move(body));
    });
  });
  DrainBody();
}

void Connection::DrainBody() {
  if (parser_->is_done()) {
    body_done_ = true;
    MaybeNext();
    return;
  }
  // Bodies are thrown away, so every connection reads them into the same
  // buffer: a connection costs only its head, whatever its body.
  static std::array<char, kDrainChunk> scratch;
  parser_->get().body().data = scratch.data();
  parser_->get().body().size = scratch.size();
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) {
                     if (ec == http::error::need_buffer) ec = {};
                     if (ec) {
                       // The client went away or sent a broken body: no
                       // further request on this connection. A reply that
                       // is still due is written if the socket allows.
                       self->keep_alive_ = false;
                       self->body_done_ = true;
                       self->MaybeNext();
                       return;
                     }
                     self->DrainBody();
                   });
}

void Connection::OnReply(std::string body) {
  if (closed_) return;
  auto set_common = [&](auto& res) {
    res.version(version_);
    res.result(http::status::ok);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::content_length, std::to_string(body.size()));
    res.keep_alive(keep_alive_);
  };
  bool close = !keep_alive_;
  if (head_request_) {
    empty_ = std::make_shared<http::response<http::empty_body>>();
    set_common(*empty_);
    http::async_write(socket_, *empty_,
                      [self = shared_from_this(), close](beast::error_code ec, size_t) {
                        self->AfterWrite(ec, close);
                      });
  } else {
    full_ = std::make_shared<http::response<http::string_body>>();
    set_common(*full_);
    full_->body() = std::move(body);
    http::async_write(socket_, *full_,
                      [self = shared_from_this(), close](beast::error_code ec, size_t) {
                        self->AfterWrite(ec, close);
                      });
  }
}

void Connection::WriteError(http::status status) {
  full_ = std::make_shared<http::response<http::string_body>>();
  full_->version(11);
  full_->result(status);
  full_->set(http::field::content_type, "text/plain; charset=utf-8");
  full_->set(http::field::connection, "close");
  full_->body() = std::to_string(static_cast<unsigned>(status)) + " " +
                  std::string(http::obsolete_reason(status));
  full_->prepare_payload();
  http::async_write(socket_, *full_, [self = shared_from_this()](beast::error_code ec, size_t) {
    self->AfterWrite(ec, true);
  });
}

void Connection::AfterWrite(beast::error_code ec, bool close) {
  if (ec || close) {
    // A failed write means the client has gone; that is not our error.
    Close();
    return;
  }
  reply_written_ = true;
  MaybeNext();
}

void Connection::MaybeNext() {
  if (closed_ || !reply_written_ || !body_done_) return;
  if (!keep_alive_) {
    Close();
    return;
  }
  ReadHead();
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

void Listener::Accept() {
  if (accepting_ || failure_) return;
  if (open_ >= max_connections_) return;  // ConnectionClosed starts it again
  accepting_ = true;
  acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    self->OnAccept(ec, std::move(socket));
  });
}

void Listener::OnAccept(beast::error_code ec, tcp::socket socket) {
  accepting_ = false;
  if (ec) {
    int err = ec.value();
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      // Out of descriptors or memory: wait for a connection to close. With
      // none open there is nothing to wait for but time.
      if (open_ == 0) {
        retry_.expires_after(std::chrono::seconds(1));
        retry_.async_wait([self = shared_from_this()](beast::error_code) { self->Accept(); });
      }
      return;
    }
    if (err == ECONNABORTED || err == EPROTO || err == EPERM || err == EINTR || err == EAGAIN) {
      Accept();
      return;
    }
    failure_ = Errorf("accept: {}", Text(ec));
    ioc_.stop();
    return;
  }
  open_++;
  std::make_shared<Connection>(std::move(socket), shared_from_this())->Start();
  Accept();
}

void Listener::ConnectionClosed() {
  open_--;
  Accept();
}

int MaxConnections(int reserved) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1 << 20;
  long max = static_cast<long>(lim.rlim_cur) - reserved;
  return max < 1 ? 1 : static_cast<int>(std::min<long>(max, 1 << 20));
}

}  // namespace

Status ListenAndServe(const std::string& host, int port, Handler handler, Options options,
                      const std::function<void(int port)>& on_listening) {
  auto listener =
      std::make_shared<Listener>(std::move(handler), MaxConnections(options.reserved_descriptors));
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return Errorf("listen tcp {}:{}: {}", host, port, Text(ec));
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  tcp::acceptor& acceptor = listener->Acceptor();
  auto fail = [&](std::string_view op) {
    return Errorf("listen tcp {}:{}: {}: {}", host, port, op, Text(ec));
  };
  if (acceptor.open(endpoint.protocol(), ec); ec) return fail("socket");
  // A restarted daemon binds its port at once, whatever old connections of
  // the previous process are still in TIME_WAIT.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec)
    return fail("setsockopt");
  if (acceptor.bind(endpoint, ec); ec) return fail("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail("listen");
  if (on_listening) on_listening(acceptor.local_endpoint().port());

  listener->Accept();
  listener->Context().run();
  if (listener->Failure()) return *listener->Failure();
  return Error("http: server stopped");
}

}  // namespace platform::httpserver
