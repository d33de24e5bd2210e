// The two ways the provisioners carry command lines to a guest: the generic
// one, and the Red Hat family's, which runs each line on a pseudo-terminal
// (sudo there may insist on a terminal).
//
// Both make a new SSH client from the driver for every command. The maker is
// a parameter so that tests can put a scripted guest behind the real
// commanders; the default is the driver's own client.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "libcastwick/drivers/driver.h"
#include "libcastwick/provision/provisioner.h"
#include "libcastwick/ssh/client.h"

namespace castwick::provision {

using ClientMaker = std::function<platform::Result<std::unique_ptr<ssh::Client>>(drivers::Driver&)>;

// drivers::GetSSHClientFromDriver.
ClientMaker DriverClientMaker();

class GenericSSHCommander : public SSHCommander {
 public:
  // `driver` must outlive the commander.
  explicit GenericSSHCommander(drivers::Driver& driver, ClientMaker maker = DriverClientMaker());
  platform::Result<std::string> SSHCommand(const std::string& command) override;

  drivers::Driver& Driver;

 private:
  ClientMaker maker_;
};

class RedHatSSHCommander : public SSHCommander {
 public:
  explicit RedHatSSHCommander(drivers::Driver& driver, ClientMaker maker = DriverClientMaker());
  // The external client runs with "-tt", the in-process one with a
  // pseudo-terminal of the local terminal's size; another kind of client
  // runs nothing and gives an empty output.
  platform::Result<std::string> SSHCommand(const std::string& command) override;

  drivers::Driver& Driver;

 private:
  ClientMaker maker_;
};

}  // namespace castwick::provision
