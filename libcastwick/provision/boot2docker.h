// The provisioner of Boot2Docker guests: a disc image with the engine in it.
// Nothing is installed; the engine options go into the image's own profile
// file, the engine is controlled by its init script, and an upgrade replaces
// the machine's disc image.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "libcastwick/provision/commander.h"
#include "libcastwick/provision/provisioner.h"

namespace castwick::provision {

class Boot2DockerProvisioner : public Provisioner {
 public:
  static constexpr std::string_view kOptionsDir = "/var/lib/boot2docker";

  // `driver` must outlive the provisioner.
  explicit Boot2DockerProvisioner(drivers::Driver& driver);

  bool CompatibleWithHost() const override;
  platform::Result<DockerOptions> GenerateDockerOptions(int port) override;
  auth::Options GetAuthOptions() const override { return AuthOptions; }
  std::string GetDockerOptionsDir() const override { return std::string(kOptionsDir); }
  drivers::Driver& GetDriver() const override { return Driver; }
  const std::optional<OsRelease>& GetOsReleaseInfo() const override { return OsReleaseInfo; }
  swarm::Options GetSwarmOptions() const override { return SwarmOptions; }
  platform::Result<std::string> Hostname() override;
  // Only an upgrade of "docker" does anything: it replaces the disc image.
  platform::Status Package(const std::string& name, PackageAction action) override;
  platform::Status Provision(swarm::Options swarm_options, auth::Options auth_options,
                             engine::Options engine_options) override;
  platform::Result<std::string> SSHCommand(const std::string& command) override;
  platform::Status Service(const std::string& name, ServiceAction action) override;
  platform::Status SetHostname(const std::string& name) override;
  void SetOsReleaseInfo(const OsRelease& info) override { OsReleaseInfo = info; }
  std::string String() const override { return "boot2docker"; }

  // Tries a TCP connection to the engine's port at the machine's address
  // (5 s at most) and warns when it fails. Never fails itself.
  void AttemptIPContact(int port);

  // Carries the command lines to the guest.
  std::unique_ptr<SSHCommander> Commander;
  std::optional<OsRelease> OsReleaseInfo;
  drivers::Driver& Driver;
  auth::Options AuthOptions;
  engine::Options EngineOptions;
  swarm::Options SwarmOptions;

 private:
  platform::Status upgradeIso();
};

std::unique_ptr<Provisioner> NewBoot2DockerProvisioner(drivers::Driver& d);

}  // namespace castwick::provision
