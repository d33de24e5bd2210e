// The two base records the provisioners are built from. GenericProvisioner
// holds what every member keeps (its commander, paths, packages, driver and
// the option records of the run) and the operations they share;
// SystemdProvisioner adds service control through systemd and the engine
// drop-in. A member supplies Package, Provision and String, and replaces
// whatever else its system does differently.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libcastwick/provision/engine_values.h"
#include "libcastwick/provision/provisioner.h"

namespace castwick::provision {

class GenericProvisioner : public Provisioner {
 public:
  bool CompatibleWithHost() const override;
  // The generic options file (generic_options.sh.tmpl, for a shell that
  // sources it), for DaemonOptionsFile.
  platform::Result<DockerOptions> GenerateDockerOptions(int port) override;
  auth::Options GetAuthOptions() const override { return AuthOptions; }
  std::string GetDockerOptionsDir() const override { return DockerOptionsDir; }
  drivers::Driver& GetDriver() const override { return Driver; }
  const std::optional<OsRelease>& GetOsReleaseInfo() const override { return OsReleaseInfo; }
  swarm::Options GetSwarmOptions() const override { return SwarmOptions; }
  platform::Result<std::string> Hostname() override;
  platform::Result<std::string> SSHCommand(const std::string& command) override;
  // Sets the running name and /etc/hostname, then names the host on the
  // 127.0.1.1 line of /etc/hosts unless some line already ends with it.
  platform::Status SetHostname(const std::string& name) override;
  void SetOsReleaseInfo(const OsRelease& info) override { OsReleaseInfo = info; }

  std::unique_ptr<SSHCommander> Commander;
  std::string OsReleaseID;       // the os-release ID that CompatibleWithHost accepts
  std::string DockerOptionsDir;  // the guest directory of the engine's TLS files
  std::string DaemonOptionsFile;
  std::vector<std::string> Packages;  // installed by the members' Provision
  std::optional<OsRelease> OsReleaseInfo;
  drivers::Driver& Driver;
  auth::Options AuthOptions;
  engine::Options EngineOptions;
  swarm::Options SwarmOptions;

 protected:
  GenericProvisioner(std::unique_ptr<SSHCommander> commander, std::string os_release_id,
                     std::string docker_options_dir, std::string daemon_options_file,
                     std::vector<std::string> packages, drivers::Driver& driver);

  // Adds one more label provider=<driver name> to the stored engine options.
  void AddProviderLabel();
  // Fills the template text `tmpl` (named "engineConfig") from the context of `port`, after
  // checking that every engine value can be carried to `reader`. `extra` adds fields to the
  // template's data beside the context's.
  platform::Result<std::string> RenderEngineOptions(int port, std::string_view tmpl,
                                                    FileReader reader,
                                                    const platform::tmpl::Value& extra = {});
};

// The template's data for a context: its four fields under their names.
platform::tmpl::Value ContextData(const EngineConfigContext& ctx);

class SystemdProvisioner : public GenericProvisioner {
 public:
  // "redhat": the name it has always had, whatever member is built on it.
  std::string String() const override { return "redhat"; }
  // The drop-in (systemd_drop_in.conf.tmpl: it clears the packaged unit's
  // start command and starts the engine with TLS and the options of the
  // run), with "docker daemon" as the engine program for engines
  // before 1.12.0 (asked of the guest) and "dockerd" from then on.
  platform::Result<DockerOptions> GenerateDockerOptions(int port) override;
  // Start and restart reload the unit files first.
  platform::Status Service(const std::string& name, ServiceAction action) override;

 protected:
  // "/etc/docker", the drop-in "10-machine.conf", the base package curl.
  SystemdProvisioner(std::string os_release_id, drivers::Driver& driver);

  // The drop-in with the engine program given.
  platform::Result<DockerOptions> DropIn(int port, std::string_view program);
};

}  // namespace castwick::provision
