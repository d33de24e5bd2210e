// The library's members in the registry, in their table's order.
#include "libcastwick/hostname/hostname.h"
#include "libcastwick/provision/boot2docker.h"
#include "libcastwick/provision/coreos.h"
#include "libcastwick/provision/members.h"
#include "libcastwick/provision/rancheros.h"
#include "libcastwick/provision/registry.h"
#include "libcastwick/provision/ubuntu_upstart.h"

namespace castwick::provision {

void Init() {
  hostname::Init();
  ClearRegistry();
  Register("Arch", {NewArchProvisioner});
  Register("Centos", {NewCentosProvisioner});
  Register("Debian", {NewDebianProvisioner});
  Register("Fedora", {NewFedoraProvisioner});
  Register("OracleLinux", {NewOracleLinuxProvisioner});
  Register("RedHat", {[](drivers::Driver& d) { return NewRedHatProvisioner("rhel", d); }});
  Register("SUSE", {NewSUSEProvisioner});
  Register("Ubuntu-SystemD", {NewUbuntuSystemdProvisioner});
  // more members are registered below
  Register("boot2docker", {NewBoot2DockerProvisioner});
  Register("RancherOS", {NewRancherProvisioner});
  Register("CoreOS", {NewCoreOSProvisioner});
  Register("Ubuntu-UpStart", {NewUbuntuProvisioner});
}

}  // namespace castwick::provision
