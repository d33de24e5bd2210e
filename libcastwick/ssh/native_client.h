// The in-process SSH client. It holds no connection between operations: each
// one waits until a test connection succeeds, then connects anew, so that a
// machine that is still booting is waited for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libcastwick/ssh/client.h"
#include "platform/ssh/ssh.h"

namespace castwick::ssh {

class NativeClient : public Client {
 public:
  NativeClient(platform::ssh::ClientConfig config, std::string hostname, int port);
  ~NativeClient() override;

  platform::Outcome<std::string> Output(const std::string& command) override;
  // As Output, on a pseudo-terminal of the local standard output's size;
  // fails before running anything when standard output is no terminal.
  platform::Outcome<std::string> OutputWithPty(const std::string& command);
  platform::Status Shell(const std::vector<std::string>& args) override;
  platform::Result<Streams> Start(const std::string& command) override;
  platform::Status Wait() override;
  std::string Describe() const override;

  platform::ssh::ClientConfig Config;
  std::string Hostname;
  int Port;

 private:
  struct Open {
    std::unique_ptr<platform::ssh::Connection> conn;
    std::unique_ptr<platform::ssh::Session> session;
  };
  platform::Result<Open> session();
  platform::Outcome<std::string> run(const std::string& command, bool pty);

  // The command of Start until Wait.
  std::unique_ptr<platform::ssh::Session> openSession_;
  std::unique_ptr<platform::ssh::Connection> openClient_;
};

platform::Result<std::unique_ptr<Client>> NewNativeClient(const std::string& user,
                                                          const std::string& host, int port,
                                                          const Auth& auth);

}  // namespace castwick::ssh
