// The only file that includes Asio and Beast.
#include "platform/httpserver/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/resource.h>

#include "platform/httpserver/connection.h"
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
  explicit State(ByteBudget* b) : budget(b) {}
  ~State() { Drop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  enum class Phase { kHead, kBody, kDone, kFailed };

  size_t Size() const { return end - begin; }
  char* Data() { return buffer.get() + begin; }
  static size_t Charge(size_t capacity) {
    return capacity > kFreeBytes ? capacity - kFreeBytes : 0;
  }
  // Moves what is unread into a buffer of `capacity` bytes, at least as many
  // as are unread (0: none), with the budget charged or given back; false
  // when the budget or the allocator refuses, with nothing changed.
  bool Resize(size_t capacity) {
    if (capacity < Size()) return false;
    size_t before = Charge(cap);
    size_t after = Charge(capacity);
    if (after > before && budget != nullptr && !budget->Take(after - before)) return false;
    std::unique_ptr<char[]> fresh;
    if (capacity > 0) {
      fresh.reset(new (std::nothrow) char[capacity]);
      if (!fresh) {
        if (after > before && budget != nullptr) budget->Give(after - before);
        return false;
      }
      if (Size() > 0) std::memcpy(fresh.get(), Data(), Size());
    }
    if (after < before && budget != nullptr) budget->Give(before - after);
    end = Size();
    begin = 0;
    buffer = std::move(fresh);
    cap = capacity;
    return true;
  }
  // Gives back what is held beyond the unread bytes, all of it when there
  // are none: between requests a connection keeps no more than what a
  // pipelining client already sent, whatever its last head was.
  void Shrink() {
    if (Size() == 0 || cap > Size() + kMinRead) (void)Resize(Size());
  }
  // Throws away what is held, unread bytes and all.
  void Drop() {
    begin = end = 0;
    (void)Resize(0);
  }
  void Consume(size_t n) {
    begin += n;
    if (begin == end) begin = end = 0;
  }

  ReadStep Fail(int status) {
    phase = Phase::kFailed;
    failed = status;
    Drop();
    ReadStep step;
    step.kind = ReadStep::Kind::kError;
    step.status = status;
    return step;
  }
  void BeginHead() {
    phase = Phase::kHead;
    parser.emplace();
    // The limits are this reader's own, counted over the whole head.
    parser->header_limit(std::numeric_limits<std::uint32_t>::max());
    parser->body_limit(kBodyLimit);
    head_seen = 0;
    scanned = 0;
    head_end = 0;
    prev = '\n';
    line_length = 0;
  }

  // Reads the line ends of the head's unread bytes, each byte once: finds
  // where the head ends, or gives 400 for a bare CR or LF or for a folded
  // line (obsolete, and refused as RFC 9112 allows); 0 while the head goes on.
  int ScanHead() {
    const char* p = Data();
    size_t n = Size();
    for (size_t i = scanned; i < n; i++) {
      char c = p[i];
      if (prev == '\r' && c != '\n') return 400;
      if (c == '\n') {
        if (prev != '\r') return 400;
        if (line_length == 1) {
          head_end = i + 1;
          scanned = i + 1;
          prev = c;
          return 0;
        }
        line_length = 0;
      } else {
        if (prev == '\n' && (c == ' ' || c == '\t')) return 400;
        line_length++;
      }
      prev = c;
    }
    scanned = n;
    return 0;
  }

  ReadStep Head() {
    if (head_end == 0) {
      if (int status = ScanHead(); status != 0) return Fail(status);
    }
    // The head is the bytes the parser took of it and those up to its end.
    if (head_end != 0 ? head_seen + head_end > kHeadLimit : head_seen + Size() >= kHeadLimit) {
      return Fail(431);
    }
    beast::error_code ec;
    size_t used = parser->put(asio::buffer(Data(), Size()), ec);
    Consume(used);
    head_seen += used;
    scanned = used > scanned ? 0 : scanned - used;
    if (head_end != 0) head_end = used > head_end ? 0 : head_end - used;
    if (ec == http::error::need_more) return {};
    if (ec) return Fail(Status(ec));
    if (!parser->is_header_done()) return {};
    ReadStep step;
    step.request = Request{std::move(parser->method), std::move(parser->target)};
    step.keep_alive = parser->keep_alive();
    step.head_method = parser->head_method;
    step.version = parser->version;
    request = std::move(step);
    phase = Phase::kBody;
    Shrink();
    return Body();
  }

  ReadStep Body() {
    while (!parser->is_done()) {
      if (Size() == 0) {
        Shrink();
        return {};
      }
      beast::error_code ec;
      size_t used = parser->put(asio::buffer(Data(), Size()), ec);
      Consume(used);
      if (ec == http::error::need_more || (!ec && used == 0)) {
        // What is left is the start of a chunk-size line or of the trailer.
        if (Size() > kFrameLimit) return Fail(400);
        return {};
      }
      if (ec) return Fail(Status(ec));
    }
    phase = Phase::kDone;
    Shrink();
    ReadStep step = std::move(request);
    step.kind = ReadStep::Kind::kRequest;
    return step;
  }

  static int Status(const beast::error_code& ec) {
    if (ec == http::error::body_limit) return 413;
    if (ec == http::error::header_limit) return 431;
    return 400;
  }

  // How much more the limit of what is being read lets in, one byte past it
  // included, so that a read can show the limit passed.
  size_t Allowed() const {
    if (phase == Phase::kHead) return kHeadLimit + 1 - std::min(kHeadLimit, head_seen + Size());
    return kFrameLimit + 1 - std::min(kFrameLimit, Size());
  }

  ByteBudget* budget;
  std::unique_ptr<char[]> buffer;
  size_t cap = 0;
  size_t begin = 0;
  size_t end = 0;
  Phase phase = Phase::kHead;
  int failed = 0;
  std::optional<HeadParser> parser;
  size_t head_seen = 0;    // bytes of this head that the parser took
  size_t scanned = 0;      // unread bytes whose line ends were read
  size_t head_end = 0;     // where in the unread bytes the head ends, once seen
  char prev = '\n';        // the last byte scanned
  size_t line_length = 0;  // bytes of the line being scanned, its CR included
  ReadStep request;        // the head's step, until the body has been read
};

RequestReader::RequestReader(ByteBudget* budget) : s_(std::make_unique<State>(budget)) {
  s_->BeginHead();
}
RequestReader::~RequestReader() = default;

std::span<char> RequestReader::Room() {
  State& s = *s_;
  if (s.phase == State::Phase::kFailed || s.phase == State::Phase::kDone) return {};
  size_t spare = s.cap - s.end;
  size_t want = std::min({std::max(spare, kMinRead), kReadChunk, s.Allowed()});
  if (spare < want) {
    size_t need = s.Size() + want;
    if (s.cap >= need) {
      std::memmove(s.buffer.get(), s.Data(), s.Size());
      s.end = s.Size();
      s.begin = 0;
    } else {
      size_t grown = std::max(need, std::min(s.cap * 2, s.cap + kReadChunk));
      if (!s.Resize(grown) && !s.Resize(need)) {
        // The budget or the memory is spent: the head is refused, rather
        // than left to wait for room that may never come.
        s.failed = 431;
        s.phase = State::Phase::kFailed;
        return {};
      }
    }
  }
  return {s.buffer.get() + s.end, want};
}

void RequestReader::Commit(size_t n) { s_->end += n; }

void RequestReader::Resume() {
  State& s = *s_;
  if (s.phase != State::Phase::kDone) return;
  s.BeginHead();
}

size_t RequestReader::Held() const { return s_->cap; }

ReadStep RequestReader::Next() {
  State& s = *s_;
  try {
    switch (s.phase) {
      case State::Phase::kFailed:
        return s.Fail(s.failed);
      case State::Phase::kDone:
        return {};
      case State::Phase::kHead:
        if (s.Size() == 0) {
          s.Shrink();
          return {};
        }
        return s.Head();
      case State::Phase::kBody:
        return s.Body();
    }
  } catch (const std::exception&) {
    // Nothing thrown by the parser leaves it: the connection is answered
    // and closed like one whose bytes are bad.
    return s.Fail(400);
  }
  return {};
}

namespace {

class Listener;

// Carries out a connection's actions on its socket, one at a time: the
// machine gives the next action only when the last one is done.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Listener> listener);
  ~Connection();

  void Start();

 private:
  // Runs a step of the connection; what it throws ends this connection only.
  template <class F>
  void Guarded(F&& step) {
    try {
      step();
    } catch (const std::exception&) {
      machine_.Abort();
      Shut();
    }
  }
  void Do(const Action& action);
  void Read(std::span<char> room);
  void Shut();

  tcp::socket socket_;
  std::shared_ptr<Listener> listener_;
  ConnectionMachine machine_;
};

// Owns the event loop and everything on it. Connections keep it alive, so a
// reply that comes after the server failed still finds its loop.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(Handler handler, int max_connections, size_t budget)
      : acceptor_(ioc_),
        retry_(ioc_),
        handler_(std::move(handler)),
        max_connections_(max_connections),
        budget_(budget) {}

  void Accept();
  void ConnectionClosed();
  // Runs the loop until the listener fails.
  void Run();
  asio::io_context& Context() { return ioc_; }
  tcp::acceptor& Acceptor() { return acceptor_; }
  const Handler& Handle() const { return handler_; }
  ByteBudget& Budget() { return budget_; }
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
  ByteBudget budget_;
  int open_ = 0;
  bool accepting_ = false;
  std::optional<Error> failure_;
};

Connection::Connection(tcp::socket socket, std::shared_ptr<Listener> listener)
    : socket_(std::move(socket)), listener_(std::move(listener)), machine_(&listener_->Budget()) {}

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
    Do(machine_.Start());
  });
}

void Connection::Do(const Action& action) {
  switch (action.kind) {
    case Action::Kind::kNothing:
      return;
    case Action::Kind::kWaitReadable:
      // Waits for bytes without a buffer: a silent connection holds none.
      socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
        self->Guarded([&] { self->Do(ec ? self->machine_.Ended() : self->machine_.Readable()); });
      });
      return;
    case Action::Kind::kRead:
      Read(action.room);
      return;
    case Action::Kind::kHandle:
      // The reply may come from another thread: it is carried over to the
      // server's thread before it touches the connection, which it keeps
      // alive until then.
      listener_->Handle()(action.request, [self = shared_from_this()](std::string body) mutable {
        asio::io_context& ioc = self->listener_->Context();
        asio::post(ioc, [self = std::move(self), body = std::move(body)]() mutable {
          self->Guarded([&] { self->Do(self->machine_.Replied(body)); });
        });
      });
      return;
    case Action::Kind::kWrite:
      asio::async_write(socket_, asio::buffer(action.out.data(), action.out.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          // A failed write means the client has gone; that
                          // is not our error.
                          self->Guarded([&] {
                            self->Do(ec ? self->machine_.Ended() : self->machine_.Written());
                          });
                        });
      return;
    case Action::Kind::kClose:
      Shut();
      return;
  }
}

void Connection::Read(std::span<char> room) {
  beast::error_code ec;
  size_t n = socket_.read_some(asio::buffer(room.data(), room.size()), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    Do(machine_.Received(0));
  } else if (ec) {
    // The client ended its side or is gone.
    Do(machine_.Ended());
  } else {
    Do(machine_.Received(n));
  }
}

void Connection::Shut() {
  if (!socket_.is_open()) return;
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
  auto listener = std::make_shared<Listener>(
      std::move(handler), MaxConnections(options.reserved_descriptors), options.buffer_budget);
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
