// The library's operating-system provisioners for systems that run the
// engine under systemd, by registry key: "Arch", "Centos", "Debian",
// "Fedora", "OracleLinux", "RedHat", "SUSE" and "Ubuntu-SystemD". Each
// constructor builds the member for one machine and runs no command.
#pragma once

#include <memory>

#include "libcastwick/drivers/driver.h"
#include "libcastwick/provision/provisioner.h"

namespace castwick::provision {

std::unique_ptr<Provisioner> NewArchProvisioner(drivers::Driver& d);
std::unique_ptr<Provisioner> NewDebianProvisioner(drivers::Driver& d);
std::unique_ptr<Provisioner> NewUbuntuSystemdProvisioner(drivers::Driver& d);
std::unique_ptr<Provisioner> NewSUSEProvisioner(drivers::Driver& d);
// The Red Hat member for the os-release ID `id`; "rhel" for "RedHat".
std::unique_ptr<Provisioner> NewRedHatProvisioner(const std::string& id, drivers::Driver& d);
std::unique_ptr<Provisioner> NewCentosProvisioner(drivers::Driver& d);
std::unique_ptr<Provisioner> NewFedoraProvisioner(drivers::Driver& d);
std::unique_ptr<Provisioner> NewOracleLinuxProvisioner(drivers::Driver& d);

}  // namespace castwick::provision
