// Debian: apt-get, and the engine from its install script.
#include "libcastwick/log/log.h"
#include "libcastwick/provision/family.h"
#include "libcastwick/provision/members.h"
#include "libcastwick/provision/steps.h"

namespace castwick::provision {
namespace {

class DebianProvisioner : public SystemdMember {
 public:
  explicit DebianProvisioner(drivers::Driver& d) : SystemdMember("debian", d) {}

  std::string String() const override { return "debian"; }

  platform::Status Package(const std::string& name, PackageAction action) override {
    return AptPackage(*this, name, action, "docker-engine");
  }

  platform::Status Provision(swarm::Options s, auth::Options a, engine::Options e) override {
    TRY(BeginRun(std::move(s), std::move(a), std::move(e)));
    TRY(ChooseStorageDriver("overlay2"));
    // A minimal image may come without sudo, which every later step uses.
    log::Debug("installing sudo");
    TRY(SSHCommand(
        "if ! type sudo; then apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install "
        "-y sudo; fi"));
    log::Debug("setting hostname");
    TRY(SetHostname(Driver.GetMachineName()));
    log::Debug("installing base packages");
    TRY(InstallBasePackages());
    log::Debug("installing docker");
    TRY(installDockerGeneric(*this, EngineOptions.InstallURL));
    log::Debug("waiting for docker daemon");
    TRY(WaitForEngine());
    TRY(SecureAndJoin("configuring auth", "configuring swarm"));
    log::Debug("enabling docker in systemd");
    return Service("docker", ServiceAction::kEnable);
  }
};

}  // namespace

std::unique_ptr<Provisioner> NewDebianProvisioner(drivers::Driver& d) {
  return std::make_unique<DebianProvisioner>(d);
}

}  // namespace castwick::provision
