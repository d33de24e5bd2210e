#include "pkg/lindmoor/cruntime/crio.h"

#include "pkg/lindmoor/cruntime/cri.h"

namespace lindmoor::cruntime {

platform::Result<std::vector<std::string>> CRIO::ListContainers(const ListContainersOptions& opts) {
  return listCRIContainers(*Runner, "", opts);
}

platform::Status CRIO::PauseContainers(const std::vector<std::string>& ids) {
  return pauseCRIContainers(*Runner, "", ids);
}

platform::Status CRIO::UnpauseContainers(const std::vector<std::string>& ids) {
  return unpauseCRIContainers(*Runner, "", ids);
}

}  // namespace lindmoor::cruntime
