// Running commands on a machine over SSH, with two kinds of client behind one
// interface: the in-process client ("native"), which speaks the protocol
// itself, and the external client ("external"), which runs the local ssh
// program. Every host key is accepted: the machines are the tool's own and
// have no known key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "platform/io/io.h"
#include "platform/ssh/ssh.h"

namespace castwick::ssh {

using ClientType = std::string;
inline constexpr std::string_view kNative = "native";
inline constexpr std::string_view kExternal = "external";

// The credentials a client tries: all keys (private key files) first, then
// the passwords.
struct Auth {
  std::vector<std::string> Passwords;
  std::vector<std::string> Keys;
};

// The two output streams of a started command, valid until Wait.
struct Streams {
  std::shared_ptr<platform::io::Reader> Stdout;
  std::shared_ptr<platform::io::Reader> Stderr;
};

class Client {
 public:
  virtual ~Client() = default;
  // Runs the command line; its standard output and standard error together.
  virtual platform::Outcome<std::string> Output(const std::string& command) = 0;
  // An interactive session on the caller's terminal, or one command when
  // arguments are given.
  virtual platform::Status Shell(const std::vector<std::string>& args) = 0;
  // Starts the command line without waiting. One started command at a time.
  virtual platform::Result<Streams> Start(const std::string& command) = 0;
  // Waits for the command of Start.
  virtual platform::Status Wait() = 0;
  // The client for a debug line; never holds a password.
  virtual std::string Describe() const = 0;
};

// Sets the kind that NewClient makes; "external" until set. Called at
// start-up, before any client is made.
void SetDefaultClient(ClientType kind);

// The client of the default kind; the in-process one when there is no ssh
// program on the search path.
platform::Result<std::unique_ptr<Client>> NewClient(const std::string& user,
                                                    const std::string& host, int port,
                                                    const Auth& auth);

// The in-process client's configuration: each key file read and parsed (the
// first failure is the error), then the passwords.
platform::Result<platform::ssh::ClientConfig> NewNativeConfig(const std::string& user,
                                                              const Auth& auth);

}  // namespace castwick::ssh
