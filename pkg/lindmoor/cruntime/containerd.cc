#include "pkg/lindmoor/cruntime/containerd.h"

#include "pkg/lindmoor/cruntime/cri.h"

namespace lindmoor::cruntime {

platform::Result<std::vector<std::string>> Containerd::ListContainers(
    const ListContainersOptions& opts) {
  return listCRIContainers(*Runner, kRuncRoot, opts);
}

platform::Status Containerd::PauseContainers(const std::vector<std::string>& ids) {
  return pauseCRIContainers(*Runner, kRuncRoot, ids);
}

platform::Status Containerd::UnpauseContainers(const std::vector<std::string>& ids) {
  return unpauseCRIContainers(*Runner, kRuncRoot, ids);
}

}  // namespace lindmoor::cruntime
