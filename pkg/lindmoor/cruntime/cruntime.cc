#include "pkg/lindmoor/cruntime/cruntime.h"

#include "pkg/lindmoor/cruntime/containerd.h"
#include "pkg/lindmoor/cruntime/crio.h"
#include "pkg/lindmoor/cruntime/docker.h"
#include "pkg/lindmoor/sysinit/sysinit.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {
namespace {

// Kubernetes stopped carrying its own Docker shim with 1.24; every 1.24
// pre-release already lacks it, so the test is against the first of them.
platform::semver::Version FirstWithoutDockershim() {
  return platform::semver::Version{1,
                                   24,
                                   0,
                                   {platform::semver::PreRelease(std::string("alpha")),
                                    platform::semver::PreRelease(uint64_t{0})},
                                   {}};
}

}  // namespace

void Init() {
  (void)ErrContainerRuntimeNotRunning();
  (void)containerdMinVersion();
}

void to_json(nlohmann::ordered_json& j, const ListImage& image) {
  j = nlohmann::ordered_json{{"id", image.ID},
                             {"repoDigests", image.RepoDigests},
                             {"repoTags", image.RepoTags},
                             {"size", image.Size}};
}

std::string_view String(ContainerState state) {
  switch (state) {
    case ContainerState::All:
      return "all";
    case ContainerState::Running:
      return "running";
    case ContainerState::Paused:
      return "paused";
  }
  return "unknown";
}

platform::Result<std::unique_ptr<Manager>> New(const Config& config) {
  if (config.Runner == nullptr) return platform::Error("runtime manager: no command runner given");
  std::unique_ptr<sysinit::Manager> init = sysinit::New(config.Runner);

  if (config.Type == "crio" || config.Type == "cri-o") {
    auto m = std::make_unique<CRIO>();
    m->Socket = config.Socket;
    m->Runner = config.Runner;
    m->ImageRepository = config.ImageRepository;
    m->KubernetesVersion = config.KubernetesVersion;
    m->Init = std::move(init);
    return std::unique_ptr<Manager>(std::move(m));
  }
  if (config.Type == "containerd") {
    auto m = std::make_unique<Containerd>();
    m->Socket = config.Socket;
    m->Runner = config.Runner;
    m->ImageRepository = config.ImageRepository;
    m->KubernetesVersion = config.KubernetesVersion;
    m->Init = std::move(init);
    m->InsecureRegistry = config.InsecureRegistry;
    return std::unique_ptr<Manager>(std::move(m));
  }
  if (config.Type == "docker" || config.Type.empty()) {
    auto m = std::make_unique<Docker>();
    m->Socket = config.Socket;
    if (m->Socket.empty() && config.KubernetesVersion >= FirstWithoutDockershim()) {
      m->Socket = "/var/run/cri-dockerd.sock";
      m->CRIService = "cri-docker.socket";
    }
    m->UseCRI = !m->Socket.empty();
    m->Runner = config.Runner;
    m->NetworkPlugin = config.NetworkPlugin;
    m->ImageRepository = config.ImageRepository;
    m->KubernetesVersion = config.KubernetesVersion;
    m->Init = std::move(init);
    m->GPUs = config.GPUs;
    return std::unique_ptr<Manager>(std::move(m));
  }
  return platform::Errorf("unknown runtime type: {}", platform::text::Quote(config.Type));
}

}  // namespace lindmoor::cruntime
