// The only file that includes Asio and Beast.
#include "platform/httpserver/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/resource.h>

#include "platform/httpserver/reader.h"

namespace platform::httpserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One read takes at most this much; a head grows its buffer in such steps.
constexpr size_t kReadChunk = size_t{64} * 1024;
// The least room offered for a read, so that small heads take one read.
constexpr size_t kMinRead = 4096;

// The system's own text for an error, in lower case like every system
// message of the program ("bind: address already in use").
std::string Text(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return ErrnoText(ec.value());
  return ec.message();
}

// Keeps what the server answers with and drops the rest as it is parsed.
class HeadParser final : public http::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  bool head_method = false;
  unsigned version = 11;

 private:
  void on_request_impl(http::verb verb, beast::string_view method_text, beast::string_view path,
                       int v, beast::error_code&) override {
    method.assign(method_text.data(), method_text.size());
    target.assign(path.data(), path.size());
    head_method = verb == http::verb::head;
    version = static_cast<unsigned>(v);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = http::error::bad_method;
  }
  void on_field_impl(http::field, beast::string_view, beast::string_view,
                     beast::error_code&) override {}
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  size_t on_body_impl(beast::string_view body, beast::error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

}  // namespace

struct RequestReader::State {
  State() { Begin(); }
  void Begin() {
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(kHeadLimit));
    parser->body_limit(boost::none);
    head_given = false;
    end_given = false;
    // Between requests a connection keeps no more than what a pipelining
    // client already sent, whatever its last head was.
    if (buffer.capacity() > buffer.size()) buffer.shrink_to_fit();
  }
  ReadStep Fail(int status) {
    failed = status;
    ReadStep step;
    step.kind = ReadStep::Kind::kError;
    step.status = status;
    return step;
  }

  beast::flat_buffer buffer{kHeadLimit + kReadChunk};
  std::optional<HeadParser> parser;
  bool head_given = false;
  bool end_given = false;
  int failed = 0;
};

RequestReader::RequestReader() : s_(std::make_unique<State>()) {}
RequestReader::~RequestReader() = default;

std::span<char> RequestReader::Room() {
  beast::flat_buffer& b = s_->buffer;
  size_t free = b.max_size() - b.size();
  size_t want = std::min({std::max(kMinRead, b.capacity() - b.size()), kReadChunk, free});
  if (want == 0 || s_->failed != 0) return {};
  try {
    auto room = b.prepare(want);
    return {static_cast<char*>(room.data()), room.size()};
  } catch (const std::exception&) {
    s_->failed = 503;
    return {};
  }
}

void RequestReader::Commit(size_t n) { s_->buffer.commit(n); }

void RequestReader::Resume() {
  if (s_->end_given && s_->failed == 0) s_->Begin();
}

size_t RequestReader::Held() const { return s_->buffer.capacity(); }

ReadStep RequestReader::Next() {
  State& s = *s_;
  if (s.failed != 0) return s.Fail(s.failed);
  if (s.end_given) return {};
  try {
    while (true) {
      HeadParser& p = *s.parser;
      if (p.is_done()) {
        s.end_given = true;
        ReadStep step;
        step.kind = ReadStep::Kind::kEnd;
        return step;
      }
      if (s.buffer.size() == 0) return {};
      beast::error_code ec;
      size_t used = p.put(s.buffer.data(), ec);
      s.buffer.consume(used);
      if (ec == http::error::need_more) {
        // A head must fit the buffer whole; the parser says so itself when
        // it is over the limit, and this is the same rule for a buffer full.
        if (!p.is_header_done() && s.buffer.size() >= kHeadLimit) return s.Fail(431);
        return {};
      }
      if (ec == http::error::header_limit) return s.Fail(431);
      if (ec) return s.Fail(400);
      if (p.is_header_done() && !s.head_given) {
        s.head_given = true;
        ReadStep step;
        step.kind = ReadStep::Kind::kHead;
        step.request = Request{std::move(p.method), std::move(p.target)};
        step.keep_alive = p.keep_alive();
        step.head_method = p.head_method;
        step.version = p.version;
        return step;
      }
      if (used == 0) return {};
    }
  } catch (const std::exception&) {
    // Nothing thrown by the parser leaves it: the connection is answered
    // and closed like one whose bytes are bad.
    return s.Fail(400);
  }
}

namespace {

class Listener;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Listener> listener)
      : socket_(std::move(socket)), listener_(std::move(listener)) {}
  ~Connection();

  void Start();

 private:
  // Runs a step of the connection; what it throws ends this connection only.
  template <class F>
  void Guarded(F&& step) {
    try {
      step();
    } catch (const std::exception&) {
      Close();
    }
  }
  void WaitReadable();
  void OnReadable(beast::error_code ec);
  void Process();
  void OnHead(ReadStep& step);
  void OnReply(std::string body);
  void WriteError(int status);
  void AfterWrite(beast::error_code ec, bool close);
  void MaybeNext();
  void Close();

  tcp::socket socket_;
  std::shared_ptr<Listener> listener_;
  RequestReader reader_;
  bool waiting_read_ = false;
  bool in_request_ = false;  // a head was taken and its answer is not yet out
  bool head_method_ = false;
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
  // Runs the loop until the listener fails.
  void Run();
  asio::io_context& Context() { return ioc_; }
  tcp::acceptor& Acceptor() { return acceptor_; }
  const Handler& Handle() const { return handler_; }
  std::optional<Error>& Failure() { return failure_; }

 private:
  void OnAccept(beast::error_code ec, tcp::socket socket);

  // Declared first so that it is destroyed last, after what runs on it.
  asio::io_context ioc_{1};
  // The loop has work while every connection waits for its reply from
  // another thread and no accept is pending: it ends only when the listener
  // fails.
  asio::executor_work_guard<asio::io_context::executor_type> work_{asio::make_work_guard(ioc_)};
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  Handler handler_;
  int max_connections_;
  int open_ = 0;
  bool accepting_ = false;
  std::optional<Error> failure_;
};

// A destructor that threw would end the process. Should the accept that this
// connection's place lets start fail (no memory for its handler), the next
// connection to close starts it.
Connection::~Connection() {
  try {
    listener_->ConnectionClosed();
  } catch (...) {
  }
}

void Connection::Start() {
  Guarded([&] {
    beast::error_code ignored;
    socket_.non_blocking(true, ignored);
    WaitReadable();
  });
}

// Waits for bytes without a buffer: a silent connection holds none.
void Connection::WaitReadable() {
  if (waiting_read_ || closed_) return;
  waiting_read_ = true;
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    self->Guarded([&] { self->OnReadable(ec); });
  });
}

void Connection::OnReadable(beast::error_code ec) {
  waiting_read_ = false;
  if (closed_) return;
  if (ec) {
    Close();
    return;
  }
  std::span<char> room = reader_.Room();
  if (room.empty()) {
    Process();  // gives the reader's error
    return;
  }
  size_t n = socket_.read_some(asio::buffer(room.data(), room.size()), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    WaitReadable();
    return;
  }
  if (ec) {
    // The client is gone, or ended its side. A reply that is still due is
    // written if the socket allows; nothing more is read.
    keep_alive_ = false;
    if (in_request_) {
      body_done_ = true;
      MaybeNext();
    } else {
      Close();
    }
    return;
  }
  reader_.Commit(n);
  Process();
}

void Connection::Process() {
  while (!closed_) {
    ReadStep step = reader_.Next();
    switch (step.kind) {
      case ReadStep::Kind::kMore:
        // Bytes of the body, or of the next head once the answer is out.
        if (!body_done_ || !in_request_) WaitReadable();
        return;
      case ReadStep::Kind::kHead:
        OnHead(step);
        break;
      case ReadStep::Kind::kEnd:
        body_done_ = true;
        MaybeNext();
        return;
      case ReadStep::Kind::kError:
        WriteError(step.status);
        return;
    }
  }
}

void Connection::OnHead(ReadStep& step) {
  in_request_ = true;
  body_done_ = false;
  reply_written_ = false;
  head_method_ = step.head_method;
  keep_alive_ = step.keep_alive;
  version_ = step.version;
  // The reply may come from another thread: it is carried over to the
  // server's thread before it touches the connection, which it keeps alive
  // until then.
  listener_->Handle()(step.request, [self = shared_from_this()](std::string body) mutable {
    asio::io_context& ioc = self->listener_->Context();
    asio::post(ioc, [self = std::move(self), body = std::move(body)]() mutable {
      self->Guarded([&] { self->OnReply(std::move(body)); });
    });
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
  auto done = [self = shared_from_this(), close](beast::error_code ec, size_t) {
    self->Guarded([&] { self->AfterWrite(ec, close); });
  };
  if (head_method_) {
    empty_ = std::make_shared<http::response<http::empty_body>>();
    set_common(*empty_);
    http::async_write(socket_, *empty_, std::move(done));
  } else {
    full_ = std::make_shared<http::response<http::string_body>>();
    set_common(*full_);
    full_->body() = std::move(body);
    http::async_write(socket_, *full_, std::move(done));
  }
}

void Connection::WriteError(int code) {
  auto status = static_cast<http::status>(code);
  full_ = std::make_shared<http::response<http::string_body>>();
  full_->version(11);
  full_->result(status);
  full_->set(http::field::content_type, "text/plain; charset=utf-8");
  full_->set(http::field::connection, "close");
  full_->body() = std::to_string(code) + " " + std::string(http::obsolete_reason(status));
  full_->prepare_payload();
  http::async_write(socket_, *full_, [self = shared_from_this()](beast::error_code ec, size_t) {
    self->Guarded([&] { self->AfterWrite(ec, true); });
  });
}

void Connection::AfterWrite(beast::error_code ec, bool close) {
  empty_.reset();
  full_.reset();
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
  in_request_ = false;
  body_done_ = false;
  reader_.Resume();
  Process();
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
  acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    self->OnAccept(ec, std::move(socket));
  });
  // Only once the accept is pending: one that could not start is tried again.
  accepting_ = true;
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
    work_.reset();
    ioc_.stop();
    return;
  }
  open_++;
  try {
    std::make_shared<Connection>(std::move(socket), shared_from_this())->Start();
  } catch (const std::exception&) {
    // No memory for the connection: it is dropped, and closes on the way.
  }
  Accept();
}

void Listener::ConnectionClosed() {
  open_--;
  Accept();
}

void Listener::Run() {
  while (true) {
    try {
      ioc_.run();
      return;
    } catch (const std::exception&) {
      // A step of the library threw past the connection's own guard (the
      // handler that threw is gone, and with it the connection it held): the
      // loop goes on for everyone else.
    }
  }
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
  listener->Run();
  if (listener->Failure()) return *listener->Failure();
  return Error("http: server stopped");
}

}  // namespace platform::httpserver
