// The service manager for machines run by systemd: systemctl command lines,
// with the unit's journal added to the error of a failed operation.
#pragma once

#include "pkg/lindmoor/sysinit/sysinit.h"

namespace lindmoor::sysinit {

class Systemd : public Manager {
 public:
  // `r` must outlive the manager.
  explicit Systemd(Runner& r) : r_(r) {}

  bool Active(const std::string& svc) override;
  platform::Status Disable(const std::string& svc) override;
  platform::Status DisableNow(const std::string& svc) override;
  // Refused for "kubelet": started at boot, it would read /etc/hosts before
  // the tool has written it.
  platform::Status Enable(const std::string& svc) override;
  platform::Status EnableNow(const std::string& svc) override;
  platform::Status ForceStop(const std::string& svc) override;
  platform::Result<InitShim> GenerateInitShim(const std::string& svc, const std::string& binary,
                                              const std::string& unit_path) override;
  platform::Status Mask(const std::string& svc) override;
  std::string Name() const override { return "systemd"; }
  platform::Status Reload(const std::string& svc) override;
  platform::Status ResetFailed(const std::string& svc) override;
  platform::Status Restart(const std::string& svc) override;
  platform::Status Start(const std::string& svc) override;
  platform::Status Stop(const std::string& svc) override;
  platform::Status Unmask(const std::string& svc) override;

 private:
  // Runs "sudo systemctl <args...>".
  platform::Status Systemctl(std::vector<std::string> args,
                             std::optional<std::vector<std::string>> env = std::nullopt);
  // `st`, or when it failed, its text followed by the unit's journal.
  platform::Status AppendJournalctlLogsOnFailure(platform::Status st, const std::string& svc);
  platform::Status DaemonReload();

  Runner& r_;
};

}  // namespace lindmoor::sysinit
