// An SSH client connection and its sessions, on libssh: the only place that
// sees libssh's headers. Every libssh handle has an owner here that frees it.
//
// A session is used by one thread at a time, but the sessions of one
// connection may each be used by a thread of their own: the connection
// serialises its calls into libssh, none of which waits for the peer while
// it holds the connection; whatever waits (for a window to open, for output,
// for an exit status) waits on the socket with the connection let go, so a
// session whose peer stalls never holds up another. A session's two output
// streams are drained by one loop, so a command that writes much to either
// stream, in any order, never stalls the other.
// The user's and the system's ssh configuration files are never read, and
// every host key is accepted: the machines reached this way are made by the
// tool itself and have no known key.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/errors/error.h"
#include "platform/io/io.h"

namespace platform::ssh {

namespace detail {
struct KeyHandle;
struct ConnHandle;
}  // namespace detail

// A parsed private key.
class PrivateKey {
 public:
  ~PrivateKey();
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;

 private:
  friend Result<std::shared_ptr<const PrivateKey>> ParsePrivateKey(std::string_view pem);
  friend class Connection;
  explicit PrivateKey(std::unique_ptr<detail::KeyHandle> h);
  std::unique_ptr<detail::KeyHandle> handle_;
};

// Parses an unencrypted private key in PEM or OpenSSH form. An encrypted key
// is refused (nothing ever prompts for a passphrase).
Result<std::shared_ptr<const PrivateKey>> ParsePrivateKey(std::string_view pem);

// One way to authenticate: a key or a password. The password is never part
// of any text this package makes.
struct AuthMethod {
  std::shared_ptr<const PrivateKey> key;
  std::optional<std::string> password;
};

// What a client needs to log in. The methods are tried in order.
struct ClientConfig {
  std::string user;
  std::vector<AuthMethod> auth;
  // Absent: no time limit on the TCP connect and the handshake.
  std::optional<std::chrono::milliseconds> timeout;

  // The user and the methods, a password shown only as "password".
  std::string Describe() const;
};

// "host:port", or "[host]:port" when the host holds a colon.
std::string JoinHostPort(std::string_view host, int port);

// How a remote command ended.
struct ExitStatus {
  // The exit status; -1 when a signal ended it.
  int code = 0;
  // The signal's name without "SIG" ("KILL"), when a signal ended it.
  std::string signal;
};

// The detail of the error of a remote command that ran and failed.
struct ExitError {
  ExitStatus status;
};

class Connection;

// One session (channel) running one command. Its connection must outlive it.
class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Asks for a pseudo-terminal before the command starts.
  Status RequestPty(std::string_view term, int cols, int rows);
  // Starts `command` in the remote user's login shell.
  Status Start(std::string_view command);
  // Starts the remote login shell itself.
  Status StartShell();

  // Runs the started command to its end: sends `in` (when given) and then
  // the end of input, and copies both output streams to their writers (a
  // null writer drops its stream) as the data comes. The error of a command
  // that ran and failed reads "exit status N" or "signal: NAME" and carries
  // an ExitError; a write failure of a writer ends the run with that error.
  // At `deadline` (on the process clock) the server is asked to kill the
  // command's process group, and the run fails as ended by a signal; a
  // command still there 2 s later is given up with the same error. The
  // deadline holds whatever the command does with its streams: a command
  // that closed them is still waited for only until then.
  Status Run(io::Reader* in, io::Writer* out, io::Writer* err,
             std::optional<clock::TimePoint> deadline = std::nullopt);

  // Runs the started command with the local descriptors as its streams:
  // what `in_fd` gives is sent as it comes, output is written to `out_fd`
  // and `err_fd`. For an interactive shell on the caller's terminal.
  Status RunInteractive(int in_fd, int out_fd, int err_fd);

  // Streaming use, for callers that read the streams themselves: reads from
  // standard output (`stderr` false) or standard error. Data that arrives
  // meanwhile on the other stream is kept in memory until it is read, so
  // two readers may take turns in any order. 0 is the stream's end.
  Result<size_t> Read(bool stderr, std::span<char> buf);
  // Sends data to the command's standard input, and its end.
  Status Write(std::string_view data);
  Status CloseWrite();
  // Waits for the command's end after its streams were read (any output not
  // read yet is dropped), with the result as from Run.
  Status Wait();

  // Asks the server to kill the command's process group, and makes a Run on
  // another thread give up within a second ("ssh: interrupted"). Any thread.
  void Interrupt();

  // Ends the session; the command, if still running, loses its channel.
  Status Close();

 private:
  friend class Connection;
  struct State;
  explicit Session(std::unique_ptr<State> s);
  Status Pump(std::string_view* input, int timeout_ms);
  Status Finish();
  void Kill();
  std::unique_ptr<State> state_;
};

// One SSH connection: dialled, host key accepted, authenticated.
class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  static Result<std::unique_ptr<Connection>> Dial(std::string_view host, int port,
                                                  const ClientConfig& config);

  Result<std::unique_ptr<Session>> NewSession();
  // Whether the transport is still up, as far as this side knows.
  bool Alive() const;
  Status Close();

 private:
  explicit Connection(std::shared_ptr<detail::ConnHandle> h);
  std::shared_ptr<detail::ConnHandle> handle_;
};

}  // namespace platform::ssh
