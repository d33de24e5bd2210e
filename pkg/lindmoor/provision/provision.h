// The tool's own provisioners, for its guest systems: "Buildroot" and
// "Ubuntu". Unlike the library's members they install nothing: they write
// the engine's whole systemd unit (restarting the engine only when the unit
// changed), place the TLS files through the command runners, retry the TLS
// set-up, and take the container runtime's options from the cluster profile.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libcastwick/provision/generic.h"

namespace lindmoor::provision {

namespace cwp = castwick::provision;

class BuildrootProvisioner : public cwp::SystemdProvisioner {
 public:
  // Reads the profile name from the settings ("profile") now. `d` must
  // outlive the provisioner.
  explicit BuildrootProvisioner(castwick::drivers::Driver& d);

  std::string String() const override { return "buildroot"; }
  // The engine unit at /lib/systemd/system/docker.service, written to the
  // guest when its text changed; the record names that path.
  platform::Result<cwp::DockerOptions> GenerateDockerOptions(int port) override;
  // Nothing to install on the tool's images.
  platform::Status Package(const std::string&, cwp::PackageAction) override {
    return platform::Ok();
  }
  // Host name, TLS (retried with back-off for up to 2 minutes) and the
  // container runtime's options. The swarm options are kept, never used.
  platform::Status Provision(castwick::swarm::Options swarm_options,
                             castwick::auth::Options auth_options,
                             castwick::engine::Options engine_options) override;

  std::string clusterName;

 protected:
  BuildrootProvisioner(std::string os_release_id, castwick::drivers::Driver& d);
  // Whether the unit is the Buildroot one (else the Ubuntu one).
  virtual bool BuildrootUnit() const { return true; }
};

class UbuntuProvisioner : public BuildrootProvisioner {
 public:
  explicit UbuntuProvisioner(castwick::drivers::Driver& d);
  std::string String() const override { return "ubuntu"; }

 protected:
  bool BuildrootUnit() const override { return false; }
};

std::unique_ptr<cwp::Provisioner> NewBuildrootProvisioner(castwick::drivers::Driver& d);
std::unique_ptr<cwp::Provisioner> NewUbuntuProvisioner(castwick::drivers::Driver& d);

// The guest file of the engine unit.
inline constexpr char kEngineUnitPath[] = "/lib/systemd/system/docker.service";
inline constexpr char kCrioOptionsDir[] = "/etc/sysconfig";
inline constexpr char kCrioOptionsPath[] = "/etc/sysconfig/crio.lindmoor";

// The steps of a run, for the provisioners above and their tests.
platform::Status configureAuth(cwp::Provisioner& p);
platform::Status copyHostCerts(const castwick::auth::Options& auth);
platform::Status copyRemoteCerts(const castwick::auth::Options& auth, castwick::drivers::Driver& d);
platform::Status setContainerRuntimeOptions(const std::string& profile, BuildrootProvisioner& p);
// Writes the insecure registries of `engine` as CRI-O's options and
// restarts CRI-O.
platform::Status setCrioOptions(cwp::SSHCommander& c, const castwick::engine::Options& engine);
// The guest's root file-system type ("ext4", "rootfs").
platform::Result<std::string> rootFileSystemType(cwp::SSHCommander& c);
// Writes `content` to `path`.new; when it differs from `path` (or that is
// missing), moves it over, reloads systemd and enables and restarts `unit`.
platform::Status updateUnit(cwp::SSHCommander& c, const std::string& unit,
                            const std::string& content, const std::string& path);

// Registers "Buildroot" and "Ubuntu", after the library's members.
void Init();

}  // namespace lindmoor::provision
