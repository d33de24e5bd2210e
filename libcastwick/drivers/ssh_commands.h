// Reaching a machine over SSH through its driver: a client for it, one
// command run on it, and the waits for SSH and for a machine state.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "libcastwick/drivers/driver.h"
#include "libcastwick/ssh/client.h"
#include "libcastwick/state/state.h"
#include "platform/errors/error.h"

namespace castwick::drivers {

// A client of the default kind for the driver's address, port, key and user.
platform::Result<std::unique_ptr<ssh::Client>> GetSSHClientFromDriver(Driver& d);

// Runs one command line on a new client and returns its output. The error
// carries command and output with every PEM block masked, since provisioning
// commands carry certificates and keys.
platform::Result<std::string> RunSSHCommandFromDriver(Driver& d, const std::string& command);

// The same on a client the caller made; both debug lines and the error are
// masked in the same way.
platform::Result<std::string> RunSSHCommand(ssh::Client& client, const std::string& command);

// Runs "exit 0" until it succeeds: 60 tries, 3 s apart.
platform::Status WaitForSSH(Driver& d);

// A check for WaitFor: whether the machine is in `desired` now.
std::function<bool()> MachineInState(Driver& d, state::State desired);

}  // namespace castwick::drivers
