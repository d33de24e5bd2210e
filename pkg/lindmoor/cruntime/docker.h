// The runtime manager for the Docker engine. In plain mode it lists, pauses
// and unpauses with the docker command line; in CRI mode (behind cri-dockerd)
// with crictl and runc. New fixes the mode.
#pragma once

#include <memory>
#include <string>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/sysinit/sysinit.h"

namespace lindmoor::cruntime {

class Docker : public Manager {
 public:
  // The CRI socket; empty in plain mode.
  std::string Socket;
  CommandRunner* Runner = nullptr;
  std::string NetworkPlugin;
  std::string ImageRepository;
  platform::semver::Version KubernetesVersion;
  std::unique_ptr<sysinit::Manager> Init;
  // CRI mode: true exactly when Socket is not empty.
  bool UseCRI = false;
  // "cri-docker.socket" when New chose the cri-dockerd socket itself.
  std::string CRIService;
  std::string GPUs;

  std::string Name() const override { return "Docker"; }
  platform::Result<std::vector<std::string>> ListContainers(
      const ListContainersOptions& opts) override;
  platform::Status PauseContainers(const std::vector<std::string>& ids) override;
  platform::Status UnpauseContainers(const std::vector<std::string>& ids) override;
};

}  // namespace lindmoor::cruntime
