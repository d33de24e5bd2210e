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
  // The generic engine options file, for a shell that sources it.
  static constexpr std::string_view kEngineConfigTemplate =
      "\nDOCKER_OPTS='\n"
      "-H tcp://0.0.0.0:{{.DockerPort}}\n"
      "-H unix:///var/run/docker.sock\n"
      "--storage-driver {{.EngineOptions.StorageDriver}}\n"
      "--tlsverify\n"
      "--tlscacert {{.AuthOptions.CaCertRemotePath}}\n"
      "--tlscert {{.AuthOptions.ServerCertRemotePath}}\n"
      "--tlskey {{.AuthOptions.ServerKeyRemotePath}}\n"
      "{{range .EngineOptions.Labels}}--label {{.}}\n{{end}}"
      "{{range .EngineOptions.InsecureRegistry}}--insecure-registry {{.}}\n{{end}}"
      "{{range .EngineOptions.RegistryMirror}}--registry-mirror {{.}}\n{{end}}"
      "{{range .EngineOptions.ArbitraryFlags}}--{{.}}\n{{end}}"
      "\n'\n"
      "{{range .EngineOptions.Env}}export \"{{shellEnv .}}\"\n{{end}}";

  bool CompatibleWithHost() const override;
  // The generic file above, for DaemonOptionsFile.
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
  // Fills `tmpl` (named "engineConfig") from the context of `port`, after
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
  // The engine drop-in: it clears the packaged unit's start command and
  // starts the engine with TLS and the options of the run.
  static constexpr std::string_view kDropInTemplate =
      "[Service]\n"
      "ExecStart=\n"
      "ExecStart=/usr/bin/{{.DockerProgram}} -H tcp://0.0.0.0:{{.DockerPort}}"
      " -H unix:///var/run/docker.sock"
      " --storage-driver {{unitWord .EngineOptions.StorageDriver}}"
      " --tlsverify --tlscacert {{unitWord .AuthOptions.CaCertRemotePath}}"
      " --tlscert {{unitWord .AuthOptions.ServerCertRemotePath}}"
      " --tlskey {{unitWord .AuthOptions.ServerKeyRemotePath}} "
      "{{range .EngineOptions.Labels}}--label {{unitWord .}} {{end}}"
      "{{range .EngineOptions.InsecureRegistry}}--insecure-registry {{unitWord .}} {{end}}"
      "{{range .EngineOptions.RegistryMirror}}--registry-mirror {{unitWord .}} {{end}}"
      "{{range .EngineOptions.ArbitraryFlags}}--{{unitWord .}} {{end}}\n"
      "Environment={{range .EngineOptions.Env}}{{unitEnv .}} {{end}}\n";

  // "redhat": the name it has always had, whatever member is built on it.
  std::string String() const override { return "redhat"; }
  // The drop-in, with "docker daemon" as the engine program for engines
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
