// The SSH connection to a machine, made from what its driver reports.
#pragma once

#include <memory>
#include <string>

#include "libcastwick/drivers/driver.h"
#include "platform/errors/error.h"
#include "platform/ssh/ssh.h"

namespace lindmoor::sshutil {

// Where and as whom to connect.
struct sshHost {
  std::string IP;
  int Port = 0;
  std::string SSHKeyPath;
  std::string Username;
};

platform::Result<sshHost> newSSHHost(castwick::drivers::Driver& d);

// The key file to use: the driver's, else id_rsa in ~/.ssh of $HOME.
std::string KeyPath(const sshHost& h);

// Connects to the machine of `d` with its key, retrying the dial with
// back-off from 250 ms for at most 2 s.
platform::Result<std::unique_ptr<platform::ssh::Connection>> NewSSHClient(
    castwick::drivers::Driver& d);

}  // namespace lindmoor::sshutil
