// Ubuntu from 15.04 on, which runs its services under systemd: Debian's
// steps without the sudo one, and the engine's community package.
#include "libcastwick/log/log.h"
#include "libcastwick/provision/family.h"
#include "libcastwick/provision/members.h"
#include "libcastwick/provision/steps.h"

namespace castwick::provision {
namespace {

class UbuntuSystemdProvisioner : public SystemdMember {
 public:
  explicit UbuntuSystemdProvisioner(drivers::Driver& d) : SystemdMember("ubuntu", d) {}

  std::string String() const override { return "ubuntu(systemd)"; }

  // 15.04 was the first release on systemd. A VERSION_ID that is no decimal
  // number ("16.04.1", empty) is refused.
  bool CompatibleWithHost() const override {
    if (!OsReleaseInfo || OsReleaseInfo->ID != OsReleaseID) return false;
    auto version = DecimalVersionID(*OsReleaseInfo);
    return version && *version >= 15.04;
  }

  platform::Status Package(const std::string& name, PackageAction action) override {
    return AptPackage(*this, name, action, "docker-ce");
  }

  platform::Status Provision(swarm::Options s, auth::Options a, engine::Options e) override {
    TRY(BeginRun(std::move(s), std::move(a), std::move(e)));
    TRY(ChooseStorageDriver("overlay2"));
    log::Debug("setting hostname");
    TRY(SetHostname(Driver.GetMachineName()));
    log::Debug("installing base packages");
    TRY(InstallBasePackages());
    log::Info("Installing Docker...");
    TRY(installDockerGeneric(*this, EngineOptions.InstallURL));
    log::Debug("waiting for docker daemon");
    TRY(WaitForEngine());
    TRY(SecureAndJoin("configuring auth", "configuring swarm"));
    log::Debug("enabling docker in systemd");
    return Service("docker", ServiceAction::kEnable);
  }
};

}  // namespace

std::unique_ptr<Provisioner> NewUbuntuSystemdProvisioner(drivers::Driver& d) {
  return std::make_unique<UbuntuSystemdProvisioner>(d);
}

}  // namespace castwick::provision
