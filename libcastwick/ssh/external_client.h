// The external SSH client: the local ssh program with a fixed option list
// that ignores the user's configuration and known hosts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libcastwick/ssh/client.h"

namespace castwick::ssh {

inline constexpr std::array<std::string_view, 20> baseSSHArgs = {
    "-F", "/dev/null",
    "-o", "ConnectionAttempts=3",
    "-o", "ConnectTimeout=10",
    "-o", "ControlMaster=no",
    "-o", "ControlPath=none",
    "-o", "LogLevel=quiet",
    "-o", "PasswordAuthentication=no",
    "-o", "ServerAliveInterval=60",
    "-o", "StrictHostKeyChecking=no",
    "-o", "UserKnownHostsFile=/dev/null",
};

class ExternalClient : public Client {
 public:
  ExternalClient(std::vector<std::string> base_args, std::string binary_path);
  ~ExternalClient() override;

  platform::Outcome<std::string> Output(const std::string& command) override;
  platform::Status Shell(const std::vector<std::string>& args) override;
  platform::Result<Streams> Start(const std::string& command) override;
  platform::Status Wait() override;
  std::string Describe() const override;

  std::vector<std::string> BaseArgs;
  std::string BinaryPath;

 private:
  // The process of Start until Wait.
  std::optional<int> pid_;
};

// Refuses a user or host that begins with "-" (ssh would read it as an
// option), and a key file that is missing, unreadable by its owner or open
// to group or others.
platform::Result<std::unique_ptr<ExternalClient>> NewExternalClient(const std::string& ssh_binary,
                                                                    const std::string& user,
                                                                    const std::string& host,
                                                                    int port, const Auth& auth);

}  // namespace castwick::ssh
