// What the library's systemd members (Arch, Debian, Ubuntu with systemd,
// SUSE and the Red Hat family) do alike: the start of a run, the base
// packages, the engine check and its wait, the TLS and swarm steps at the
// end, and the apt-get package operation. Each member's file then shows only
// how its system differs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libcastwick/provision/generic.h"

namespace castwick::provision {

class SystemdMember : public SystemdProvisioner {
 protected:
  using SystemdProvisioner::SystemdProvisioner;

  // Keeps the run's three records and refuses engine values that the drop-in
  // cannot carry, before anything is done on the guest. The swarm record for
  // the swarm step takes the engine options' environment.
  platform::Status BeginRun(swarm::Options s, auth::Options a, engine::Options e);
  // decideStorageDriver with `default_driver`; the result replaces the
  // engine options' storage driver.
  platform::Status ChooseStorageDriver(const std::string& default_driver);
  // A package install of each base package, in order.
  platform::Status InstallBasePackages();
  // The engine check until it answers (dockerDaemonResponding below).
  platform::Status WaitForEngine();
  // The certificate paths under the options directory, ConfigureAuth, and
  // the swarm step. `auth_line` and `swarm_line`, when not empty, are logged
  // at debug before their steps.
  platform::Status SecureAndJoin(std::string_view auth_line, std::string_view swarm_line);

  // The engine values of the run against the drop-in, as the run renders
  // them (CheckEngineValues).
  platform::Status CheckRunValues(const engine::Options& e) const;

  swarm::Options run_swarm_;  // the swarm record of the run, with the engine's Env
};

// The engine check: whether "sudo docker version" succeeds; a failure is
// logged.
bool dockerDaemonResponding(SSHCommander& c);
// The check until it answers: 60 checks, 3 s apart.
platform::Status WaitForDaemonResponding(SSHCommander& c);

// The apt-get package operation of Debian and Ubuntu: "docker" is installed
// as `docker_package`; install and upgrade update the package lists first.
platform::Status AptPackage(SSHCommander& c, const std::string& name, PackageAction action,
                            std::string_view docker_package);

// The record's VERSION_ID read as a decimal number ("14.04" as 14.04, "15.10"
// as 15.1), as the two Ubuntu members compare it with 15.04; none when it is
// empty or not such a number ("16.04.1").
std::optional<double> DecimalVersionID(const OsRelease& info);

}  // namespace castwick::provision
