#include "platform/ssh/ssh.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock/clock.h"
#include "platform/io/fd.h"

namespace platform::ssh {

namespace detail {

struct KeyHandle {
  ssh_key key = nullptr;
  ~KeyHandle() {
    if (key != nullptr) ssh_key_free(key);
  }
};

// libssh lets one thread at a time use a connection and its channels; a
// started command's output is drained on a thread of its own while other
// sessions of the same connection run, so every libssh call holds `mu`.
// One thread at a time waits on the socket (`polling`); the others wait on
// `cv`, and whoever takes in data wakes them, and the poller through `wake`,
// since the data that one thread reads off the socket may be another's.
struct ConnHandle {
  ssh_session session = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool polling = false;     // guarded by mu
  short polled_events = 0;  // what the poller waits for, guarded by mu
  io::Fd wake;              // an eventfd

  ~ConnHandle() {
    if (session != nullptr) {
      if (ssh_is_connected(session) != 0) ssh_disconnect(session);
      ssh_free(session);
    }
  }
};

}  // namespace detail

namespace {

// libssh's global set-up, once per process, on first use.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// Refuses every passphrase prompt, so that an encrypted key fails to parse
// instead of asking on the terminal.
int NoPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

Error SessionError(std::string_view what, ssh_session s) {
  return Errorf("ssh: {}: {}", what, ssh_get_error(s));
}

// Holds a connection's lock for libssh calls. What was done under it may have
// taken in data for other sessions: unless told that nothing came in, it
// wakes them when it is let go.
class ConnLock {
 public:
  explicit ConnLock(detail::ConnHandle& c) : c_(c), lock_(c.mu) {}
  ~ConnLock() {
    if (!lock_.owns_lock()) return;
    bool wake = took_in_ && c_.polling;
    lock_.unlock();
    if (!took_in_) return;
    c_.cv.notify_all();
    if (wake) {
      uint64_t one = 1;
      (void)!::write(c_.wake.Get(), &one, sizeof one);
    }
  }
  ConnLock(const ConnLock&) = delete;
  ConnLock& operator=(const ConnLock&) = delete;
  std::unique_lock<std::mutex>& lock() { return lock_; }
  detail::ConnHandle& conn() { return c_; }
  // Whether anything may have been taken off the socket.
  void TookIn(bool any) { took_in_ = any; }

 private:
  detail::ConnHandle& c_;
  std::unique_lock<std::mutex> lock_;
  bool took_in_ = true;
};

// Whether the socket has data that a libssh call would take in.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Waits, with the connection's lock let go, until the socket has something
// for libssh or can take what libssh holds back for it, or another thread
// has taken something in, or `timeout_ms` has passed. One thread polls the
// socket; the others wait to be woken by it. A thread that needs the socket
// to take its output while the poller waits only for input wakes the
// poller, which then polls for both.
Status AwaitSocket(ConnLock& lock, int timeout_ms) {
  detail::ConnHandle& conn = lock.conn();
  ssh_session s = conn.session;
  if (ssh_is_connected(s) == 0) return Error("ssh: connection lost");
  short events = POLLIN;
  if ((ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
  if (conn.polling) {
    if ((events & ~conn.polled_events) != 0) {
      uint64_t one = 1;
      (void)!::write(conn.wake.Get(), &one, sizeof one);
    }
    lock.TookIn(false);
    conn.cv.wait_for(lock.lock(), std::chrono::milliseconds(timeout_ms));
    return Ok();
  }
  conn.polling = true;
  conn.polled_events = events;
  std::array<pollfd, 2> p{pollfd{ssh_get_fd(s), events, 0}, pollfd{conn.wake.Get(), POLLIN, 0}};
  lock.lock().unlock();
  int ready = ::poll(p.data(), p.size(), timeout_ms);
  int poll_errno = errno;
  uint64_t drained = 0;
  (void)!::read(conn.wake.Get(), &drained, sizeof drained);
  lock.lock().lock();
  conn.polling = false;
  // Data on the socket may be a waiting session's: it is woken to look.
  lock.TookIn(ready > 0 && p[0].revents != 0);
  if (ready < 0 && poll_errno != EINTR) return ErrnoError("ssh: poll", poll_errno);
  return Ok();
}

// Repeats `step` (a libssh call that answers SSH_AGAIN until the peer has
// answered) under the connection's lock, waiting on the socket in between.
template <typename Step>
int UntilAnswered(detail::ConnHandle& conn, Step step) {
  for (;;) {
    ConnLock lock(conn);
    int rc = step();
    if (rc != SSH_AGAIN) return rc;
    if (!AwaitSocket(lock, 1000)) return SSH_ERROR;
  }
}

// With a deadline pending, waits end this often to look at the clock, which
// a test may move.
constexpr int kClockSliceMs = 100;
// After the kill at a deadline, how long the command has to end before its
// session is given up.
constexpr clock::Duration kKillGrace = std::chrono::seconds(2);

}  // namespace

PrivateKey::PrivateKey(std::unique_ptr<detail::KeyHandle> h) : handle_(std::move(h)) {}
PrivateKey::~PrivateKey() = default;

Result<std::shared_ptr<const PrivateKey>> ParsePrivateKey(std::string_view pem) {
  InitLibrary();
  auto h = std::make_unique<detail::KeyHandle>();
  std::string text(pem);
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, NoPassphrase, nullptr, &h->key) !=
      SSH_OK) {
    return Error("ssh: no key found or the key is encrypted");
  }
  if (ssh_key_is_private(h->key) == 0) return Error("ssh: not a private key");
  return std::shared_ptr<const PrivateKey>(new PrivateKey(std::move(h)));
}

std::string ClientConfig::Describe() const {
  std::string methods;
  for (const auto& m : auth) {
    if (!methods.empty()) methods += " ";
    methods += m.key ? "publickey" : "password";
  }
  return fmt::format("{{User:{} Auth:[{}]}}", user, methods);
}

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// ---- Connection ----

Connection::Connection(std::shared_ptr<detail::ConnHandle> h) : handle_(std::move(h)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::Dial(std::string_view host, int port,
                                                     const ClientConfig& config) {
  InitLibrary();
  auto h = std::make_shared<detail::ConnHandle>();
  h->wake.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!h->wake) return ErrnoError("ssh: eventfd", errno);
  h->session = ssh_new();
  if (h->session == nullptr) return Error("ssh: cannot make a session");
  ssh_session s = h->session;
  std::string host_text(host);
  unsigned int port_value = static_cast<unsigned int>(port);
  int no = 0;
  // The configuration files would let the environment change where and how
  // this connects; the caller's settings are all there is.
  if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_HOST, host_text.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port_value) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_USER, config.user.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK) {
    return SessionError("options", s);
  }
  if (config.timeout) {
    long usec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(*config.timeout).count());
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
  }
  if (ssh_connect(s) != SSH_OK) {
    return Errorf("dial tcp {}: {}", JoinHostPort(host, port), ssh_get_error(s));
  }
  // A peer that vanishes without closing the connection would leave a
  // command waiting for ever; TCP keep-alive turns that into an error within
  // about a minute and a half.
  int fd = ssh_get_fd(s);
  int on = 1, idle = 30, intvl = 10, cnt = 6;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  // Every host key is accepted: nothing is checked against a known key.
  bool authenticated = false;
  for (const auto& m : config.auth) {
    int rc = SSH_AUTH_DENIED;
    if (m.key) {
      rc = ssh_userauth_publickey(s, nullptr, m.key->handle_->key);
    } else if (m.password) {
      rc = ssh_userauth_password(s, nullptr, m.password->c_str());
    }
    if (rc == SSH_AUTH_SUCCESS) {
      authenticated = true;
      break;
    }
    if (rc == SSH_AUTH_ERROR) return SessionError("handshake failed", s);
  }
  if (!authenticated) {
    return Error("ssh: handshake failed: ssh: unable to authenticate, no supported methods remain");
  }
  // From here on no libssh call waits for the peer: each does what it can
  // at once, and the waiting is done on the socket with the connection's
  // lock let go (AwaitSocket), so that one session that waits for its peer
  // (a window to open, an exit status to come) never holds up another.
  ssh_set_blocking(s, 0);
  return std::unique_ptr<Connection>(new Connection(std::move(h)));
}

bool Connection::Alive() const {
  if (!handle_ || handle_->session == nullptr) return false;
  ConnLock lock(*handle_);
  lock.TookIn(false);
  return ssh_is_connected(handle_->session) != 0;
}

Status Connection::Close() {
  if (!handle_) return Ok();
  handle_.reset();
  return Ok();
}

// ---- Session ----

struct Session::State {
  std::shared_ptr<detail::ConnHandle> conn;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  std::mutex mu;  // for streaming readers on two threads
  std::array<std::string, 2> pending;
  std::array<bool, 2> eof{false, false};
  bool write_closed = false;
  // Whether a command or shell was started: a session without one would
  // never see the end of its streams.
  bool started = false;
  std::optional<int> exit_code;
  std::string exit_signal;
  // The peer closed the channel (after the command, or without one).
  bool closed = false;
  // Ended(), as the last Pump saw it: the session's own thread reads this
  // one without the connection's lock, while the exit status is written by
  // whichever thread takes it in (under the lock).
  bool over = false;
  std::atomic<bool> interrupted{false};

  ~State() { Release(); }

  // The command is over: both streams have ended, and its exit status or
  // the channel's close has come (a command may close its streams long
  // before it ends). Under the connection's lock.
  bool Ended() const { return eof[0] && eof[1] && (exit_code.has_value() || closed); }

  // Closes and frees the channel. libssh keeps a channel closed by this side
  // until the peer's close arrives, and still hands that channel's late
  // messages (its exit status, say) to its callbacks, which point into this
  // state: they are removed first, so that nothing reaches it once freed.
  void Release() {
    if (channel == nullptr) return;
    ConnLock lock(*conn);
    ssh_remove_channel_callbacks(channel, &callbacks);
    if (ssh_channel_is_open(channel) != 0) ssh_channel_close(channel);
    ssh_channel_free(channel);
    channel = nullptr;
  }
};

Session::Session(std::unique_ptr<State> s) : state_(std::move(s)) {}
Session::~Session() = default;

Result<std::unique_ptr<Session>> Connection::NewSession() {
  if (!Alive()) return Error("ssh: the connection is closed");
  auto st = std::make_unique<Session::State>();
  st->conn = handle_;
  {
    ConnLock lock(*handle_);
    st->channel = ssh_channel_new(handle_->session);
    if (st->channel == nullptr) return SessionError("new session", handle_->session);
    ssh_callbacks_init(&st->callbacks);
    st->callbacks.userdata = st.get();
    st->callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int status,
                                                    void* userdata) {
      static_cast<Session::State*>(userdata)->exit_code = status;
    };
    st->callbacks.channel_exit_signal_function = [](ssh_session, ssh_channel, const char* signal,
                                                    int, const char*, const char*, void* userdata) {
      auto* state = static_cast<Session::State*>(userdata);
      state->exit_code = -1;
      state->exit_signal = signal != nullptr ? signal : "";
    };
    ssh_set_channel_callbacks(st->channel, &st->callbacks);
  }
  ssh_channel ch = st->channel;
  if (UntilAnswered(*handle_, [ch] { return ssh_channel_open_session(ch); }) != SSH_OK) {
    ConnLock lock(*handle_);
    return SessionError("new session", handle_->session);
  }
  return std::unique_ptr<Session>(new Session(std::move(st)));
}

Status Session::RequestPty(std::string_view term, int cols, int rows) {
  std::string t(term);
  ssh_channel ch = state_->channel;
  if (UntilAnswered(*state_->conn, [&] {
        return ssh_channel_request_pty_size(ch, t.c_str(), cols, rows);
      }) != SSH_OK) {
    ConnLock lock(*state_->conn);
    return SessionError("pty request", state_->conn->session);
  }
  return Ok();
}

Status Session::Start(std::string_view command) {
  std::string c(command);
  ssh_channel ch = state_->channel;
  if (UntilAnswered(*state_->conn, [&] { return ssh_channel_request_exec(ch, c.c_str()); }) !=
      SSH_OK) {
    ConnLock lock(*state_->conn);
    return SessionError("start", state_->conn->session);
  }
  state_->started = true;
  return Ok();
}

Status Session::StartShell() {
  ssh_channel ch = state_->channel;
  if (UntilAnswered(*state_->conn, [ch] { return ssh_channel_request_shell(ch); }) != SSH_OK) {
    ConnLock lock(*state_->conn);
    return SessionError("shell", state_->conn->session);
  }
  state_->started = true;
  return Ok();
}

// One round of the loop that serves a session, every libssh call in it one
// that does not wait: sends what the remote window takes of `*input` (when
// given; what was sent is taken off its front), takes in what has arrived
// on either stream into `pending`, and notes the command's end. When none of
// that moved, it waits for the socket up to `timeout_ms` without the lock.
Status Session::Pump(std::string_view* input, int timeout_ms) {
  State& st = *state_;
  ConnLock lock(*st.conn);
  if (st.channel == nullptr) return Error("ssh: the session is closed");
  if (!st.started) return Error("ssh: the session has no command");
  ssh_session s = st.conn->session;
  lock.TookIn(Readable(ssh_get_fd(s)));
  bool moved = false;
  if ((ssh_get_poll_flags(s) & SSH_WRITE_PENDING) != 0 && ssh_blocking_flush(s, 0) == SSH_ERROR) {
    return SessionError("write", s);
  }
  if (input != nullptr && !input->empty()) {
    // At most the window's worth is queued: libssh holds what the socket
    // does not take at once.
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(input->size(), size_t{32} * 1024));
    int n = ssh_channel_write(st.channel, input->data(), want);
    if (n < 0) return SessionError("write", s);
    if (n > 0) {
      input->remove_prefix(static_cast<size_t>(n));
      moved = true;
    }
  }
  std::array<char, size_t{32} * 1024> buf;
  for (int i = 0; i < 2; ++i) {
    if (st.eof[i]) continue;
    int n = ssh_channel_read_nonblocking(st.channel, buf.data(), buf.size(), i);
    if (n == SSH_ERROR) return SessionError("read", s);
    if (n == SSH_EOF) {
      st.eof[i] = true;
      moved = true;
    } else if (n > 0) {
      st.pending[i].append(buf.data(), static_cast<size_t>(n));
      moved = true;
    }
  }
  if ((!st.eof[0] || !st.eof[1]) &&
      (ssh_channel_is_eof(st.channel) != 0 || ssh_channel_is_closed(st.channel) != 0)) {
    // The remote end sent its end of data; what libssh still holds was read.
    if (ssh_channel_poll(st.channel, 0) <= 0 && ssh_channel_poll(st.channel, 1) <= 0) {
      st.eof = {true, true};
      moved = true;
    }
  }
  if (st.eof[0] && st.eof[1] && !st.Ended()) {
    // The exit status may come after the end of data, long after it when
    // the command closed its streams: this takes in what has come, without
    // waiting.
    int code = ssh_channel_get_exit_status(st.channel);
    if (!st.exit_code && code != -1) st.exit_code = code;
    if (ssh_channel_is_closed(st.channel) != 0) st.closed = true;
  }
  if (!st.over && st.Ended()) {
    st.over = true;
    moved = true;
  }
  if (moved) {
    lock.TookIn(true);
    return Ok();
  }
  return AwaitSocket(lock, timeout_ms);
}

Status Session::Finish() {
  State& st = *state_;
  ConnLock lock(*st.conn);
  lock.TookIn(false);
  if (st.channel == nullptr) return Error("ssh: the session is closed");
  if (!st.exit_code && ssh_is_connected(st.conn->session) == 0) {
    return Error("ssh: connection lost");
  }
  if (!st.exit_code) {
    return Error("wait: remote command exited without exit status or exit signal");
  }
  if (*st.exit_code == 0) return Ok();
  ExitStatus es{*st.exit_code, st.exit_signal};
  if (*st.exit_code == -1) {
    return Error::WithDetail(fmt::format("signal: {}", st.exit_signal), ExitError{es});
  }
  return Error::WithDetail(fmt::format("exit status {}", *st.exit_code), ExitError{es});
}

Status Session::Write(std::string_view data) {
  State& st = *state_;
  while (!data.empty()) {
    if (st.over) return Error("ssh: write: the command has ended");
    TRY(Pump(&data, 1000));
  }
  return Ok();
}

Status Session::CloseWrite() {
  State& st = *state_;
  if (st.channel == nullptr) return Error("ssh: the session is closed");
  if (st.write_closed) return Ok();
  st.write_closed = true;
  ConnLock lock(*st.conn);
  // SSH_AGAIN: the end is queued, and goes out with the next round.
  if (int rc = ssh_channel_send_eof(st.channel); rc != SSH_OK && rc != SSH_AGAIN) {
    return SessionError("close input", st.conn->session);
  }
  return Ok();
}

Status Session::Run(io::Reader* in, io::Writer* out, io::Writer* err,
                    std::optional<clock::TimePoint> deadline) {
  State& st = *state_;
  std::array<io::Writer*, 2> writers{out, err};
  std::array<char, size_t{32} * 1024> inbuf;
  std::string_view unsent;  // read from `in`, not yet taken by the window
  bool in_done = in == nullptr;
  if (in_done) TRY(CloseWrite());
  clock::Clock& clk = clock::Get();
  std::optional<clock::TimePoint> give_up;  // set by the kill at the deadline
  while (!st.over) {
    if (st.interrupted) return Error("ssh: interrupted");
    if (deadline) {
      clock::TimePoint now = clk.Now();
      if (!give_up && now >= *deadline) {
        Kill();
        give_up = now + kKillGrace;
      } else if (give_up && now >= *give_up) {
        // The command did not end at the kill (a server that refuses
        // signals, say): it is left to lose its channel.
        return Error::WithDetail("signal: KILL (not confirmed by the server)",
                                 ExitError{ExitStatus{-1, "KILL"}});
      }
    }
    if (!in_done && unsent.empty()) {
      // The remote side may wait for its input before it writes anything,
      // so input goes first, one piece at a time, while output is taken in
      // on every round: a window that stays shut stops only the input.
      TRY(size_t n, in->Read(inbuf));
      if (n == 0) {
        in_done = true;
        TRY(CloseWrite());
      } else {
        unsent = std::string_view(inbuf.data(), n);
      }
    }
    TRY(Pump(unsent.empty() ? nullptr : &unsent, deadline ? kClockSliceMs : 1000));
    for (int i = 0; i < 2; ++i) {
      if (st.pending[i].empty()) continue;
      if (writers[i] != nullptr) TRY(writers[i]->Write(st.pending[i]));
      st.pending[i].clear();
    }
  }
  return Finish();
}

void Session::Interrupt() {
  state_->interrupted = true;
  Kill();
}

void Session::Kill() {
  State& st = *state_;
  ConnLock lock(*st.conn);
  if (st.channel == nullptr) return;
  // The server ends the command's whole process group; one that does not
  // take signals leaves it to the grace that Run gives. The lock's release
  // wakes whoever waits on the connection, so that an interrupted Run sees it.
  (void)ssh_channel_request_send_signal(st.channel, "KILL");
}

Status Session::RunInteractive(int in_fd, int out_fd, int err_fd) {
  State& st = *state_;
  std::array<int, 2> fds{out_fd, err_fd};
  std::array<char, 4096> buf;
  bool in_open = true;
  while (!st.over) {
    // Short waits: the caller's terminal is polled between them.
    TRY(Pump(nullptr, 0));
    bool got = false;
    for (int i = 0; i < 2; ++i) {
      if (st.pending[i].empty()) continue;
      TRY(io::WriteAll(fds[i], st.pending[i]));
      st.pending[i].clear();
      got = true;
    }
    if (got) continue;
    int ssh_fd = -1;
    {
      ConnLock lock(*st.conn);
      lock.TookIn(false);
      ssh_fd = ssh_get_fd(st.conn->session);
    }
    std::array<pollfd, 2> p{pollfd{ssh_fd, POLLIN, 0}, pollfd{in_open ? in_fd : -1, POLLIN, 0}};
    if (::poll(p.data(), p.size(), 1000) < 0 && errno != EINTR) return ErrnoError("poll", errno);
    if (in_open && (p[1].revents & (POLLIN | POLLHUP)) != 0) {
      ssize_t n = ::read(in_fd, buf.data(), buf.size());
      if (n < 0 && errno != EINTR && errno != EAGAIN) return ErrnoError("read", errno);
      if (n == 0) {
        in_open = false;
        TRY(CloseWrite());
      } else if (n > 0) {
        TRY(Write(std::string_view(buf.data(), static_cast<size_t>(n))));
      }
    }
  }
  return Finish();
}

Result<size_t> Session::Read(bool stderr, std::span<char> buf) {
  std::lock_guard<std::mutex> lock(state_->mu);
  State& st = *state_;
  int i = stderr ? 1 : 0;
  while (st.pending[i].empty() && !st.eof[i]) TRY(Pump(nullptr, 1000));
  size_t n = std::min(buf.size(), st.pending[i].size());
  st.pending[i].copy(buf.data(), n);
  st.pending[i].erase(0, n);
  return n;
}

Status Session::Wait() {
  std::lock_guard<std::mutex> lock(state_->mu);
  State& st = *state_;
  while (!st.over) {
    TRY(Pump(nullptr, 1000));
    st.pending = {};
  }
  return Finish();
}

Status Session::Close() {
  State& st = *state_;
  if (st.channel == nullptr) return Error("EOF");
  st.Release();
  return Ok();
}

}  // namespace platform::ssh
