// The provisioner of CoreOS guests (registry key "CoreOS").
#pragma once

#include <memory>

#include "libcastwick/drivers/driver.h"
#include "libcastwick/provision/provisioner.h"

namespace castwick::provision {

// Runs no command. `d` must outlive the provisioner.
std::unique_ptr<Provisioner> NewCoreOSProvisioner(drivers::Driver& d);

}  // namespace castwick::provision
