// The library's members in the registry, in the order of their keys, which is
// the order in which detection tries them.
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
  Register("boot2docker", {NewBoot2DockerProvisioner});
  Register("Centos", {NewCentosProvisioner});
  Register("CoreOS", {NewCoreOSProvisioner});
  Register("Debian", {NewDebianProvisioner});
  Register("Fedora", {NewFedoraProvisioner});
  Register("OracleLinux", {NewOracleLinuxProvisioner});
  Register("RancherOS", {NewRancherProvisioner});
  Register("RedHat", {[](drivers::Driver& d) { return NewRedHatProvisioner("rhel", d); }});
  Register("SUSE", {NewSUSEProvisioner});
  Register("Ubuntu-SystemD", {NewUbuntuSystemdProvisioner});
  Register("Ubuntu-UpStart", {NewUbuntuProvisioner});
}

}  // namespace castwick::provision
