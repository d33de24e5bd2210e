#include "pkg/lindmoor/sysinit/sysinit.h"

#include <mutex>

#include "pkg/lindmoor/sysinit/openrc.h"
#include "pkg/lindmoor/sysinit/systemd.h"
#include "platform/process/command.h"

namespace lindmoor::sysinit {
namespace {

// The probe's answer, kept from its first use for the rest of the process.
std::mutex probe_mu;
std::optional<bool> cached_systemd_check;  // guarded by probe_mu

bool UsesSystemd(Runner& r) {
  return r.RunCmd(platform::process::MakeCommand("systemctl", {"--version"})).ok();
}

}  // namespace

std::unique_ptr<Manager> New(Runner& runner) {
  bool systemd = false;
  {
    // Held across the probe, so that concurrent first calls probe once.
    std::lock_guard<std::mutex> lock(probe_mu);
    if (!cached_systemd_check) cached_systemd_check = UsesSystemd(runner);
    systemd = *cached_systemd_check;
  }
  if (systemd) return std::make_unique<Systemd>(runner);
  return std::make_unique<OpenRC>(runner);
}

void SetCachedSystemdCheck(std::optional<bool> uses_systemd) {
  std::lock_guard<std::mutex> lock(probe_mu);
  cached_systemd_check = uses_systemd;
}

}  // namespace lindmoor::sysinit
