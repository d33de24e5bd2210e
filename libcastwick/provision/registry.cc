#include "libcastwick/provision/registry.h"

#include "libcastwick/drivers/ssh_commands.h"
#include "libcastwick/log/log.h"

namespace castwick::provision {
namespace {

std::vector<std::pair<std::string, RegisteredProvisioner>>& entries() {
  static std::vector<std::pair<std::string, RegisteredProvisioner>> registry;
  return registry;
}

}  // namespace

void Register(const std::string& name, RegisteredProvisioner entry) {
  for (auto& [n, e] : entries()) {
    if (n == name) {
      e = std::move(entry);
      return;
    }
  }
  entries().emplace_back(name, std::move(entry));
}

const std::vector<std::pair<std::string, RegisteredProvisioner>>& Registered() { return entries(); }

void ClearRegistry() { entries().clear(); }

platform::Result<std::unique_ptr<Provisioner>> MatchProvisioner(drivers::Driver& d,
                                                                const OsRelease& info) {
  for (const auto& [name, entry] : entries()) {
    std::unique_ptr<Provisioner> p = entry.New(d);
    p->SetOsReleaseInfo(info);
    if (p->CompatibleWithHost()) {
      log::Debugf("found compatible host: {}", info.ID);
      return p;
    }
  }
  return ErrDetectionFailed();
}

platform::Result<std::unique_ptr<Provisioner>> StandardDetector::DetectProvisioner(
    drivers::Driver& d) {
  log::Info("Waiting for SSH to be available...");
  TRY(drivers::WaitForSSH(d));
  log::Info("Detecting the provisioner...");
  auto out = drivers::RunSSHCommandFromDriver(d, "cat /etc/os-release");
  if (!out) return platform::Errorf("Error getting SSH command: {}", out.error().Text());
  TRY(OsRelease info, NewOsRelease(*out));
  return MatchProvisioner(d, info);
}

platform::Result<std::unique_ptr<Provisioner>> DetectProvisioner(drivers::Driver& d) {
  StandardDetector detector;
  return detector.DetectProvisioner(d);
}

}  // namespace castwick::provision
