// The runtime manager for containerd: containers through crictl and runc,
// with runc's state of the Kubernetes namespace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/sysinit/sysinit.h"

namespace lindmoor::cruntime {

class Containerd : public Manager {
 public:
  // Where runc keeps the state of containerd's Kubernetes containers.
  static constexpr const char* kRuncRoot = "/run/containerd/runc/k8s.io";

  // The CRI socket; empty for containerd's default.
  std::string Socket;
  CommandRunner* Runner = nullptr;
  std::string ImageRepository;
  platform::semver::Version KubernetesVersion;
  std::unique_ptr<sysinit::Manager> Init;
  std::vector<std::string> InsecureRegistry;

  std::string Name() const override { return "containerd"; }
  platform::Result<std::vector<std::string>> ListContainers(
      const ListContainersOptions& opts) override;
  platform::Status PauseContainers(const std::vector<std::string>& ids) override;
  platform::Status UnpauseContainers(const std::vector<std::string>& ids) override;
};

}  // namespace lindmoor::cruntime
