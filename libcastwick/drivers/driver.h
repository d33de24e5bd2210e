// The machine driver interface: how the machine library reaches a machine
// (its names, addresses, SSH access and state). The drivers themselves are
// outside this system.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libcastwick/cwkflag/flag.h"
#include "libcastwick/drivers/driver_options.h"
#include "libcastwick/state/state.h"
#include "platform/errors/error.h"

namespace castwick::drivers {

class Driver {
 public:
  virtual ~Driver();

  virtual platform::Status Create() = 0;
  // The driver's name; the provisioners put it into the label provider=<name>.
  virtual std::string DriverName() const = 0;
  virtual std::vector<std::shared_ptr<cwkflag::Flag>> GetCreateFlags() const = 0;
  virtual platform::Result<std::string> GetIP() = 0;
  virtual std::string GetMachineName() const = 0;
  virtual platform::Result<std::string> GetSSHHostname() = 0;
  // The private key file for SSH; empty means none from the driver.
  virtual std::string GetSSHKeyPath() const = 0;
  virtual platform::Result<int> GetSSHPort() = 0;
  virtual std::string GetSSHUsername() const = 0;
  virtual platform::Result<state::State> GetState() = 0;
  // The container engine's URL, such as tcp://<address>:2376.
  virtual platform::Result<std::string> GetURL() = 0;
  virtual platform::Status Kill() = 0;
  virtual platform::Status PreCreateCheck() = 0;
  virtual platform::Status Remove() = 0;
  virtual platform::Status Restart() = 0;
  virtual platform::Status SetConfigFromFlags(const DriverOptions& opts) = 0;
  virtual platform::Status Start() = 0;
  virtual platform::Status Stop() = 0;

  // The driver's settings as stored with the machine; an empty object
  // unless a driver has settings of its own.
  virtual nlohmann::json ToJSON() const;
};

}  // namespace castwick::drivers
