// The service manager for machines without systemd: the OpenRC "service"
// command, with systemd units run through a generated init script.
#pragma once

#include "pkg/lindmoor/sysinit/sysinit.h"

namespace lindmoor::sysinit {

class OpenRC : public Manager {
 public:
  // `r` must outlive the manager.
  explicit OpenRC(Runner& r) : r_(r) {}

  bool Active(const std::string& svc) override;
  // Boot-time enabling, masking and failure states are systemd's ideas:
  // these do nothing and succeed.
  platform::Status Disable(const std::string& svc) override;
  platform::Status DisableNow(const std::string& svc) override;
  platform::Status Enable(const std::string& svc) override;
  platform::Status EnableNow(const std::string& svc) override;
  platform::Status ForceStop(const std::string& svc) override;
  // The init script at /etc/init.d/<svc> and the restart wrapper it runs.
  // Refuses a name or unit path that the script could not carry unchanged
  // inside its double quotes, and a name that is not a plain file name.
  platform::Result<InitShim> GenerateInitShim(const std::string& svc, const std::string& binary,
                                              const std::string& unit_path) override;
  platform::Status Mask(const std::string& svc) override;
  std::string Name() const override { return "OpenRC"; }
  // Always fails: OpenRC has no reload here.
  platform::Status Reload(const std::string& svc) override;
  platform::Status ResetFailed(const std::string& svc) override;
  platform::Status Restart(const std::string& svc) override;
  // Starts the service unless it is active, allowing the start 5 s.
  platform::Status Start(const std::string& svc) override;
  platform::Status Stop(const std::string& svc) override;
  platform::Status Unmask(const std::string& svc) override;

 private:
  Runner& r_;
};

}  // namespace lindmoor::sysinit
