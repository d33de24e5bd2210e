// Arch Linux: pacman, and the engine as the distribution's own package.
#include "libcastwick/log/log.h"
#include "libcastwick/provision/family.h"
#include "libcastwick/provision/members.h"
#include "platform/shell/quote.h"

namespace castwick::provision {
namespace {

class ArchProvisioner : public SystemdMember {
 public:
  explicit ArchProvisioner(drivers::Driver& d) : SystemdMember("arch", d) {}

  std::string String() const override { return "arch"; }

  // Derivatives name Arch as their only relative.
  bool CompatibleWithHost() const override {
    return OsReleaseInfo && (OsReleaseInfo->ID == OsReleaseID || OsReleaseInfo->IDLike == "arch");
  }

  platform::Status Package(const std::string& name, PackageAction action) override {
    // Install and upgrade refresh the package lists; purge also removes the
    // package's dependencies and saved configuration files.
    std::string_view op;
    switch (action) {
      case PackageAction::kInstall:
      case PackageAction::kUpgrade:
        op = "-Sy";
        break;
      case PackageAction::kRemove:
        op = "-R";
        break;
      case PackageAction::kPurge:
        op = "-Rns";
        break;
    }
    std::string pkg = name == "docker-engine" ? "docker" : name;
    log::Debugf("package: action={} name={}", pkgaction::String(action), pkg);
    TRY(SSHCommand(fmt::format("sudo -E pacman {} --noconfirm --noprogressbar {}", op,
                               platform::shell::Quote(pkg))));
    return platform::Ok();
  }

  platform::Status Provision(swarm::Options s, auth::Options a, engine::Options e) override {
    TRY(BeginRun(std::move(s), std::move(a), std::move(e)));
    TRY(ChooseStorageDriver("overlay2"));
    log::Debug("Installing sudo");
    TRY(SSHCommand("if ! type sudo; then pacman -Sy --noconfirm --noprogressbar sudo; fi"));
    log::Debug("Setting hostname");
    TRY(SetHostname(Driver.GetMachineName()));
    log::Debug("Installing base packages");
    TRY(InstallBasePackages());
    log::Debug("Installing docker");
    TRY(Package("docker", PackageAction::kInstall));
    log::Debug("Starting systemd docker service");
    TRY(Service("docker", ServiceAction::kStart));
    log::Debug("Waiting for docker daemon");
    TRY(WaitForEngine());
    TRY(SecureAndJoin("Configuring auth", "Configuring swarm"));
    log::Debug("Enabling docker in systemd");
    return Service("docker", ServiceAction::kEnable);
  }
};

}  // namespace

std::unique_ptr<Provisioner> NewArchProvisioner(drivers::Driver& d) {
  return std::make_unique<ArchProvisioner>(d);
}

}  // namespace castwick::provision
