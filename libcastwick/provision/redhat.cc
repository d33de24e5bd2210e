// Red Hat Enterprise Linux and its kin CentOS, Fedora and Oracle Linux: yum,
// the engine from its install script, commands on a pseudo-terminal (sudo
// there may require one), and a drop-in that always runs dockerd.
#include "libcastwick/hostname/hostname.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/commander.h"
#include "libcastwick/provision/family.h"
#include "libcastwick/provision/members.h"
#include "libcastwick/provision/steps.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"

namespace castwick::provision {
namespace {

class RedHatProvisioner : public SystemdMember {
 public:
  RedHatProvisioner(const std::string& id, drivers::Driver& d) : SystemdMember(id, d) {
    Commander = std::make_unique<RedHatSSHCommander>(d);
  }

  std::string String() const override { return "redhat"; }

  // The 127.0.1.1 line of /etc/hosts is always rewritten to the new name.
  platform::Status SetHostname(const std::string& name) override {
    TRY(hostname::Check(name));
    TRY(SSHCommand(fmt::format("sudo hostname {} && echo {} | sudo tee /etc/hostname", name,
                               platform::text::Quote(name))));
    TRY(SSHCommand(fmt::format(
        "if grep -xq 127.0.1.1.* /etc/hosts; then sudo sed -i 's/^127.0.1.1.*/127.0.1.1 {0}/g' "
        "/etc/hosts; else echo '127.0.1.1 {0}' | sudo tee -a /etc/hosts; fi",
        name)));
    return platform::Ok();
  }

  platform::Status Package(const std::string& name, PackageAction action) override {
    std::string_view word;
    switch (action) {
      case PackageAction::kInstall:
        word = "install";
        break;
      case PackageAction::kRemove:
      case PackageAction::kPurge:
        word = "remove";
        break;
      case PackageAction::kUpgrade:
        word = "upgrade";
        break;
    }
    TRY(SSHCommand(fmt::format("sudo -E yum {} -y {}", word, platform::shell::Quote(name))));
    return platform::Ok();
  }

  platform::Result<DockerOptions> GenerateDockerOptions(int port) override {
    AddProviderLabel();
    return DropIn(port, "dockerd");
  }

  platform::Status Provision(swarm::Options s, auth::Options a, engine::Options e) override {
    TRY(BeginRun(std::move(s), std::move(a), std::move(e)));
    TRY(ChooseStorageDriver("overlay2"));
    TRY(SetHostname(Driver.GetMachineName()));
    for (const auto& pkg : Packages) {
      log::Debugf("installing base package: name={}", pkg);
      TRY(Package(pkg, PackageAction::kInstall));
    }
    // Everything but the engine, whose version the install script picks.
    TRY(SSHCommand("sudo -E yum -y update -x " + platform::shell::Quote("docker-*")));
    TRY(installDocker());
    TRY(WaitForEngine());
    TRY(makeDockerOptionsDir(*this));
    return SecureAndJoin("", "");
  }

 private:
  platform::Status installDocker() {
    TRY(installDockerGeneric(*this, EngineOptions.InstallURL));
    TRY(Service("docker", ServiceAction::kRestart));
    return Service("docker", ServiceAction::kEnable);
  }
};

// The kin differ from Red Hat in their names alone.
class CentosProvisioner : public RedHatProvisioner {
 public:
  explicit CentosProvisioner(drivers::Driver& d) : RedHatProvisioner("centos", d) {}
  std::string String() const override { return "centos"; }
};

class FedoraProvisioner : public RedHatProvisioner {
 public:
  explicit FedoraProvisioner(drivers::Driver& d) : RedHatProvisioner("fedora", d) {}
  std::string String() const override { return "fedora"; }
};

class OracleLinuxProvisioner : public RedHatProvisioner {
 public:
  explicit OracleLinuxProvisioner(drivers::Driver& d) : RedHatProvisioner("ol", d) {}
  std::string String() const override { return "ol"; }
};

}  // namespace

std::unique_ptr<Provisioner> NewRedHatProvisioner(const std::string& id, drivers::Driver& d) {
  return std::make_unique<RedHatProvisioner>(id, d);
}
std::unique_ptr<Provisioner> NewCentosProvisioner(drivers::Driver& d) {
  return std::make_unique<CentosProvisioner>(d);
}
std::unique_ptr<Provisioner> NewFedoraProvisioner(drivers::Driver& d) {
  return std::make_unique<FedoraProvisioner>(d);
}
std::unique_ptr<Provisioner> NewOracleLinuxProvisioner(drivers::Driver& d) {
  return std::make_unique<OracleLinuxProvisioner>(d);
}

}  // namespace castwick::provision
