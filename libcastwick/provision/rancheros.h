// The provisioner of RancherOS guests: the engine comes with the system and
// runs under its system engine; options go into the system's configuration
// directory, services and packages through its own tools, and an upgrade is
// done by the system in place (or, on VirtualBox, by a new disc image).
#pragma once

#include <memory>
#include <string>

#include "libcastwick/provision/generic.h"

namespace castwick::provision {

class RancherProvisioner : public GenericProvisioner {
 public:
  // `driver` must outlive the provisioner.
  explicit RancherProvisioner(drivers::Driver& driver);

  // An upgrade of "docker" upgrades the system; other packages are system
  // services, which an install enables.
  platform::Status Package(const std::string& name, PackageAction action) override;
  platform::Status Provision(swarm::Options swarm_options, auth::Options auth_options,
                             engine::Options engine_options) override;
  platform::Status Service(const std::string& name, ServiceAction action) override;
  // Also drops the 127.0.1.1 lines of /etc/hosts first, and writes the name
  // into the system's cloud-config so that it survives a reboot.
  platform::Status SetHostname(const std::string& name) override;
  std::string String() const override { return "rancheros"; }

  // Where the release list and the disc images are; settings by default.
  std::string ReleasesURL;
  std::string ISOBase;
  std::string DefaultInstallURL;

 private:
  platform::Status upgrade();
  platform::Status upgradeIso();
};

std::unique_ptr<Provisioner> NewRancherProvisioner(drivers::Driver& d);

// The disc image address of the current release in a release list of
// "key: value" lines: the third ":" field of the first "current: " line,
// as one path segment after `iso_base`. "Failed to find current version"
// when there is none.
platform::Result<std::string> RancherISOURL(std::string_view releases, const std::string& iso_base);

// Fetches the release list at `releases_url` and takes the address from it.
platform::Result<std::string> getLatestISOURL(const std::string& releases_url,
                                              const std::string& iso_base);

}  // namespace castwick::provision
