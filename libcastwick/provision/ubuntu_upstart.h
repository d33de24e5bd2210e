// The library's provisioner of Ubuntu releases before 15.04, which run their
// services under upstart (registry key "Ubuntu-UpStart").
#pragma once

#include <memory>

#include "libcastwick/drivers/driver.h"
#include "libcastwick/provision/provisioner.h"

namespace castwick::provision {

// Runs no command. `d` must outlive the provisioner.
std::unique_ptr<Provisioner> NewUbuntuProvisioner(drivers::Driver& d);

}  // namespace castwick::provision
