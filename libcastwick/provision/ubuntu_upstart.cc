// Ubuntu before 15.04: the engine is installed as on Debian but runs under
// upstart, which starts it by its own configuration, with its options in
// /etc/default/docker.
#include "libcastwick/provision/ubuntu_upstart.h"

#include "libcastwick/log/log.h"
#include "libcastwick/provision/commander.h"
#include "libcastwick/provision/engine_templates.h"
#include "libcastwick/provision/family.h"
#include "libcastwick/provision/generic.h"
#include "libcastwick/provision/steps.h"
#include "platform/shell/quote.h"

namespace castwick::provision {
namespace {

// Reuses the generic member's state and the shared steps, supplying upstart's service command,
// apt's package commands and its own order of provisioning.
class UbuntuProvisioner : public GenericProvisioner {
 public:
  // The options directory and options file are separate places: certificates go under /etc/docker,
  // while the engine's flags go to /etc/default/docker. curl is the one base package.
  explicit UbuntuProvisioner(drivers::Driver& d)
      : GenericProvisioner(std::make_unique<GenericSSHCommander>(d), "ubuntu", "/etc/docker",
                           "/etc/default/docker", {"curl"}, d) {}

  std::string String() const override { return "ubuntu(upstart)"; }

  // The releases before systemd; a VERSION_ID that is no decimal number is
  // refused.
  bool CompatibleWithHost() const override {
    if (!OsReleaseInfo || OsReleaseInfo->ID != OsReleaseID) return false;
    auto version = DecimalVersionID(*OsReleaseInfo);
    // Strictly below, the complement of the systemd member's "at least 15.04": 14.10 is taken
    // here, 15.04 there, and no release by both.
    return version && *version < 15.04;
  }

  platform::Status Service(const std::string& name, ServiceAction action) override {
    TRY(SSHCommand(fmt::format("sudo service {} {}", platform::shell::Quote(name),
                               serviceaction::String(action))));
    return platform::Ok();
  }

  platform::Status Package(const std::string& name, PackageAction action) override {
    std::string_view word;
    // Cleared for removals, which need no fresh package lists.
    bool update = true;
    switch (action) {
      case PackageAction::kInstall:
      // apt's install also brings an installed package up to date, so one word serves both
      // actions.
      case PackageAction::kUpgrade:
        word = "install";
        break;
      case PackageAction::kRemove:
      case PackageAction::kPurge:
        word = "remove";
        update = false;
        break;
    }
    std::string package = name == "docker" ? "docker-engine" : name;
    // Both apt calls go through waitForLock, since another apt process on the guest may hold the
    // package lock for a while.
    if (update) TRY(waitForLock(*this, "sudo apt-get update"));
    log::Debugf("package: action={} name={}", pkgaction::String(action), package);
    // --force-confnew: a changed configuration file is replaced by the
    // package's new one rather than asked about.
    return waitForLock(*this, fmt::format("DEBIAN_FRONTEND=noninteractive sudo -E apt-get {} -y "
                                          "-o Dpkg::Options::=\"--force-confnew\" {}",
                                          word, platform::shell::Quote(package)));
  }

  // Checks the engine values before storing anything, then changes the guest in a fixed order:
  // host name, packages, engine, certificates, swarm. Each step returns on its first error, and
  // earlier changes stay in place.
  platform::Status Provision(swarm::Options s, auth::Options a, engine::Options e) override {
    TRY(std::string_view tmpl, EngineTemplate("generic_options.sh.tmpl"));
    TRY(CheckEngineValues(AsRendered(e, Driver.DriverName()), {FileReader::kShell, tmpl}));
    SwarmOptions = std::move(s);
    AuthOptions = std::move(a);
    EngineOptions = std::move(e);
    // The swarm containers get the engine's environment through this copy, so the stored
    // SwarmOptions keep their own Env.
    swarm::Options swarm_run = SwarmOptions;
    swarm_run.Env = EngineOptions.Env;

    // With "overlay2" as the default the guest isn't probed: decideStorageDriver does that only
    // for aufs. A driver the caller named wins.
    TRY(EngineOptions.StorageDriver,
        decideStorageDriver(*this, "overlay2", EngineOptions.StorageDriver));
    // The chosen driver counts with the values, before the guest changes.
    TRY(CheckEngineValues(AsRendered(EngineOptions, Driver.DriverName()),
                          {FileReader::kShell, tmpl}));
    TRY(SetHostname(Driver.GetMachineName()));
    for (const std::string& p : Packages) TRY(Package(p, PackageAction::kInstall));
    log::Info("Installing Docker...");
    TRY(installDockerGeneric(*this, EngineOptions.InstallURL));
    // The engine must answer before its options and certificates are set up.
    TRY(WaitForDaemonResponding(*this));
    TRY(makeDockerOptionsDir(*this));
    // Sets the guest-side certificate paths, so it comes before configureSwarm, which writes them
    // into the manager's command line.
    AuthOptions = setRemoteAuthOptions(*this);
    TRY(ConfigureAuth(*this));
    return configureSwarm(*this, swarm_run, AuthOptions);
  }
};

}  // namespace

std::unique_ptr<Provisioner> NewUbuntuProvisioner(drivers::Driver& d) {
  return std::make_unique<UbuntuProvisioner>(d);
}

}  // namespace castwick::provision
