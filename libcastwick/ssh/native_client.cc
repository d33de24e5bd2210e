/*
 * Runs commands and interactive shells on a machine over SSH, inside this process. Output,
 * OutputWithPty and Start get their connection from session, which waits for a trial dial to
 * succeed and then dials again for the connection to be used; Shell dials just once. Output closes
 * its connection before it returns, while Start keeps session and connection in the client until
 * Wait takes them out and closes them. The kept session also marks a command as running, so a
 * second Start is refused until Wait has been called.
 */
#include "libcastwick/ssh/native_client.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "libcastwick/cwkutils/wait.h"
#include "libcastwick/log/log.h"

namespace castwick::ssh {

using platform::Error;
using platform::Outcome;
using platform::Result;
using platform::Status;

NativeClient::NativeClient(platform::ssh::ClientConfig config, std::string hostname, int port)
    : Config(std::move(config)), Hostname(std::move(hostname)), Port(port) {}
NativeClient::~NativeClient() = default;

std::string NativeClient::Describe() const {
  return fmt::format("&{{Config:{} Hostname:{} Port:{}}}", Config.Describe(), Hostname, Port);
}

// Makes no connection: a wrong host or password shows up in the first call that dials, not here.
platform::Result<std::unique_ptr<Client>> NewNativeClient(const std::string& user,
                                                          const std::string& host, int port,
                                                          const Auth& auth) {
  auto config = NewNativeConfig(user, auth);
  if (!config) {
    return Error::Wrap("Error getting config for the in-process SSH client",
                       std::move(config).error());
  }
  return std::unique_ptr<Client>(new NativeClient(std::move(*config), host, port));
}

Result<NativeClient::Open> NativeClient::session() {
  auto test = [this] {
    auto c = platform::ssh::Connection::Dial(Hostname, Port, Config);
    if (!c) {
      log::Debugf("Error dialing TCP: {}", c.error().Text());
      return false;
    }
    (void)(*c)->Close();
    return true;
  };
  if (auto w = cwkutils::WaitFor(test); !w) {
    return platform::Errorf("Error attempting SSH client dial: {}", w.error().Text());
  }
  // The trial connection was closed inside the test, so a new one is needed. This dial is not
  // repeated: a failure here goes straight to the caller.
  auto conn = platform::ssh::Connection::Dial(Hostname, Port, Config);
  if (!conn) {
    return platform::Errorf(
        "Mysterious error dialing TCP for SSH (we already succeeded at least once) : {}",
        conn.error().Text());
  }
  TRY(auto s, (*conn)->NewSession());
  return Open{std::move(*conn), std::move(s)};
}

namespace {

void CloseConnection(platform::ssh::Connection& c) {
  if (auto r = c.Close(); !r) log::Debugf("Error closing SSH Client: {}", r.error().Text());
}

}  // namespace

Outcome<std::string> NativeClient::run(const std::string& command, bool pty) {
  // The size is asked for before dialing, so a call without a local terminal fails at once instead
  // of waiting for the machine.
  winsize ws{};
  if (pty && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) {
    return {"", platform::ErrnoError("", errno)};
  }
  auto open = session();
  if (!open) return {"", std::move(open).error()};
  platform::io::StringWriter out;
  Status r;
  if (pty) r = open->session->RequestPty("xterm", ws.ws_col, ws.ws_row);
  // A default Status counts as success, so without a pty this step runs first; after a failure the
  // later steps are skipped but the closing below is not.
  if (r) r = open->session->Start(command);
  if (r) r = open->session->Run(nullptr, &out, &out);
  (void)open->session->Close();
  CloseConnection(*open->conn);
  if (!r && pty && out.Text().empty()) return {"", std::move(r).error()};
  // Output gathered before the failure is kept: "echo partial; exit 3" gives both its text and
  // "exit status 3".
  if (!r) return {out.Text(), std::move(r).error()};
  return {out.Text(), std::nullopt};
}

Outcome<std::string> NativeClient::Output(const std::string& command) {
  return run(command, false);
}

Outcome<std::string> NativeClient::OutputWithPty(const std::string& command) {
  return run(command, true);
}

namespace {

// A reader over one stream of a started session.
class SessionReader : public platform::io::Reader {
 public:
  SessionReader(platform::ssh::Session* s, bool stderr) : s_(s), stderr_(stderr) {}
  Result<size_t> Read(std::span<char> buf) override { return s_->Read(stderr_, buf); }

 private:
  // Borrowed from the client, which destroys the session in Wait; the reader must not be used
  // after that.
  platform::ssh::Session* s_;
  bool stderr_;
};

}  // namespace

Result<Streams> NativeClient::Start(const std::string& command) {
  if (openSession_) return Error("another SSH command has been started and is currently running");
  TRY(Open open, session());
  // On failure this returns before the members are set, so the client stays free for another
  // Start.
  TRY(open.session->Start(command));
  openClient_ = std::move(open.conn);
  openSession_ = std::move(open.session);
  return Streams{std::make_shared<SessionReader>(openSession_.get(), false),
                 std::make_shared<SessionReader>(openSession_.get(), true)};
}

Status NativeClient::Wait() {
  if (!openSession_) return Error("there is no SSH command started");
  // The command is over whatever its end: the session and the connection go
  // with it, so that the next Start starts afresh, as it does after the
  // external client's wait.
  std::unique_ptr<platform::ssh::Session> session = std::move(openSession_);
  std::unique_ptr<platform::ssh::Connection> conn = std::move(openClient_);
  Status waited = session->Wait();
  (void)session->Close();
  Status closed = conn->Close();
  // The command's own failure comes first; an error from closing is reported only when the command
  // succeeded.
  if (!waited) return waited;
  return closed;
}

namespace {

// Puts the terminal on `fd` into raw mode and restores it when dropped.
class RawMode {
 public:
  // The object is made only once raw mode is on, so a failed Enter leaves nothing to restore.
  static Result<std::unique_ptr<RawMode>> Enter(int fd) {
    termios old{};
    if (::tcgetattr(fd, &old) != 0) return platform::ErrnoError("tcgetattr", errno);
    termios raw = old;
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return platform::ErrnoError("tcsetattr", errno);
    return std::unique_ptr<RawMode>(new RawMode(fd, old));
  }
  ~RawMode() { ::tcsetattr(fd_, TCSANOW, &old_); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  RawMode(int fd, termios old) : fd_(fd), old_(old) {}
  int fd_;
  termios old_;
};

}  // namespace

Status NativeClient::Shell(const std::vector<std::string>& args) {
  TRY(auto conn, platform::ssh::Connection::Dial(Hostname, Port, Config));
  TRY(auto s, conn->NewSession());
  // Declared after the connection and the session so that it is dropped first: every return from
  // here on restores the terminal before they go.
  std::unique_ptr<RawMode> raw;
  int cols = 0;
  int rows = 0;
  if (::isatty(STDIN_FILENO) != 0) {
    TRY(raw, RawMode::Enter(STDIN_FILENO));
    winsize ws{};
    if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0) {
      cols = ws.ws_col;
      rows = ws.ws_row;
    } else {
      cols = 80;
      rows = 24;
    }
  }
  TRY(s->RequestPty("xterm", cols, rows));
  if (args.empty()) {
    TRY(s->StartShell());
  } else {
    // The words are joined with single spaces and not quoted, so the remote shell splits them
    // again: {"ls", "a b"} is run as "ls a b", with two names.
    std::string line;
    for (const auto& a : args) {
      if (!line.empty()) line += ' ';
      line += a;
    }
    TRY(s->Start(line));
  }
  return s->RunInteractive(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace castwick::ssh
