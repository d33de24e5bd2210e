// The runtime manager for CRI-O: containers through crictl and runc at runc's
// default state directory.
#pragma once

#include <memory>
#include <string>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/sysinit/sysinit.h"

namespace lindmoor::cruntime {

class CRIO : public Manager {
 public:
  // The CRI socket; empty for CRI-O's default.
  std::string Socket;
  CommandRunner* Runner = nullptr;
  std::string ImageRepository;
  platform::semver::Version KubernetesVersion;
  std::unique_ptr<sysinit::Manager> Init;

  std::string Name() const override { return "CRI-O"; }
  platform::Result<std::vector<std::string>> ListContainers(
      const ListContainersOptions& opts) override;
  platform::Status PauseContainers(const std::vector<std::string>& ids) override;
  platform::Status UnpauseContainers(const std::vector<std::string>& ids) override;
};

}  // namespace lindmoor::cruntime
