// SUSE Linux Enterprise and openSUSE: zypper, the engine as the
// distribution's package under the names the engine once expected, and the
// engine's port opened in the firewall when YaST manages one.
#include <algorithm>
#include <cctype>

#include "libcastwick/log/log.h"
#include "libcastwick/provision/family.h"
#include "libcastwick/provision/members.h"
#include "platform/shell/quote.h"

namespace castwick::provision {
namespace {

class SUSEProvisioner : public SystemdMember {
 public:
  explicit SUSEProvisioner(drivers::Driver& d) : SystemdMember("SUSE", d) {}

  std::string String() const override { return "SUSE"; }

  // Every SUSE system names "suse" among its relatives.
  bool CompatibleWithHost() const override {
    if (!OsReleaseInfo) return false;
    std::string_view like = OsReleaseInfo->IDLike;
    while (true) {
      size_t blank = like.find(' ');
      if (like.substr(0, blank) == "suse") return true;
      if (blank == std::string_view::npos) return false;
      like.remove_prefix(blank + 1);
    }
  }

  platform::Status Package(const std::string& name, PackageAction action) override {
    const std::string pkg = platform::shell::Quote(name);
    std::string_view word;
    switch (action) {
      case PackageAction::kInstall:
        if (SSHCommand("rpm -q " + pkg)) {
          log::Debugf("{} is already installed, skipping operation", name);
          return platform::Ok();
        }
        word = "in";
        break;
      case PackageAction::kRemove:
        word = "rm";
        break;
      case PackageAction::kUpgrade:
        word = "up";
        break;
      case PackageAction::kPurge:
        break;
    }
    log::Debugf("zypper: action={} name={}", pkgaction::String(action), name);
    TRY(SSHCommand(fmt::format("sudo -E zypper -n {} {}", word, pkg)));
    return platform::Ok();
  }

  platform::Status Provision(swarm::Options s, auth::Options a, engine::Options e) override {
    TRY(BeginRun(std::move(s), std::move(a), std::move(e)));
    TRY(std::string default_driver, StorageDefault());
    TRY(ChooseStorageDriver(default_driver));
    log::Debug("Setting hostname");
    TRY(SetHostname(Driver.GetMachineName()));
    if (!IsOpenSUSE()) {
      // SUSE Linux Enterprise has the engine in a module of its own.
      if (auto added =
              SSHCommand("sudo -E SUSEConnect -p sle-module-containers/12/$(uname -m) -r ''");
          !added) {
        return platform::Errorf(
            "Error while adding the 'containers' module, make sure this machine is registered "
            "either against SUSE Customer Center (SCC) or to a local Subscription Management "
            "Tool (SMT): {}",
            added.error().Text());
      }
    }
    log::Debug("Installing base packages");
    TRY(InstallBasePackages());
    log::Debug("Installing docker");
    TRY(Package("docker", PackageAction::kInstall));
    // The names the engine looked for its runtime and containerd under; an
    // existing runc link stays as it was.
    TRY(SSHCommand("yes no | sudo -E ln -si /usr/sbin/runc /usr/sbin/docker-runc"));
    TRY(SSHCommand("sudo -E ln -sf /usr/sbin/containerd /usr/sbin/docker-containerd"));
    TRY(SSHCommand("sudo -E ln -sf /usr/sbin/containerd-shim /usr/sbin/docker-containerd-shim"));
    if (SSHCommand("rpm -q yast2-firewall")) {
      TRY(SSHCommand(
          "sudo -E /sbin/yast2 firewall services add ipprotocol=tcp tcpport=2376 zone=EXT"));
    }
    log::Debug("Starting systemd docker service");
    TRY(Service("docker", ServiceAction::kStart));
    log::Debug("Waiting for docker daemon");
    TRY(WaitForEngine());
    TRY(SecureAndJoin("Configuring auth", "Configuring swarm"));
    log::Debug("Enabling docker in systemd");
    return Service("docker", ServiceAction::kEnable);
  }

 private:
  bool IsOpenSUSE() const {
    std::string id = OsReleaseInfo ? OsReleaseInfo->ID : "";
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id.rfind("opensuse", 0) == 0;
  }

  // btrfs where the engine's data lives (or would live) on btrfs, else overlay.
  platform::Result<std::string> StorageDefault() {
    auto fs = SSHCommand("stat -f -c %T /var/lib/docker");
    if (!fs) {
      TRY(fs, SSHCommand("stat -f -c %T /var/lib/"));
    }
    return fs->find("btrfs") != std::string::npos ? "btrfs" : "overlay";
  }
};

}  // namespace

std::unique_ptr<Provisioner> NewSUSEProvisioner(drivers::Driver& d) {
  return std::make_unique<SUSEProvisioner>(d);
}

}  // namespace castwick::provision
