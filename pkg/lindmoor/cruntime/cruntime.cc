/*
 * Builds the runtime manager that a configuration names and turns the package's small types into
 * text and JSON. New picks the class by the type string and copies into its settings just the
 * fields that class uses; the runner is passed on by reference, while the service manager moves
 * into the one manager that is built. For Docker it also decides whether the kubelet side needs a
 * separate CRI service.
 */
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
  // In semver order 1.24.0-alpha.0 lies above every 1.23 release and below 1.24.0-alpha.1, the
  // betas and 1.24.0 itself, so a single >= separates the two groups.
  return platform::semver::Version{1,
                                   24,
                                   0,
                                   {platform::semver::PreRelease(std::string("alpha")),
                                    platform::semver::PreRelease(uint64_t{0})},
                                   {}};
}

}  // namespace

// The accessors are called only so that their values get made; the results are dropped.
void Init() {
  (void)ErrContainerRuntimeNotRunning();
  (void)containerdMinVersion();
}

// An ordered_json keeps the keys in the order written here, where the plain json type would sort
// them. Empty lists are written as [].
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
  // Reached only by a value outside the enumerators, such as a cast integer. With no default
  // label, compilers can warn when a new state is not handled.
  return "unknown";
}

platform::Result<std::unique_ptr<Manager>> New(const Config& config) {
  // Must come before the dereference below; a Config left at its defaults has a null runner.
  if (config.Runner == nullptr) return platform::Error("runtime manager: no command runner given");
  CommandRunner& runner = *config.Runner;
  std::unique_ptr<sysinit::Manager> init = sysinit::New(runner);

  if (config.Type == "crio" || config.Type == "cri-o") {
    return std::make_unique<CRIO>(runner, std::move(init),
                                  CRIOSettings{.Socket = config.Socket,
                                               .ImageRepository = config.ImageRepository,
                                               .KubernetesVersion = config.KubernetesVersion});
  }
  if (config.Type == "containerd") {
    return std::make_unique<Containerd>(
        runner, std::move(init),
        ContainerdSettings{.Socket = config.Socket,
                           .ImageRepository = config.ImageRepository,
                           .KubernetesVersion = config.KubernetesVersion,
                           .InsecureRegistry = config.InsecureRegistry});
  }
  if (config.Type == "docker" || config.Type.empty()) {
    DockerSettings settings{.Socket = config.Socket,
                            .CRIService = "",
                            .NetworkPlugin = config.NetworkPlugin,
                            .ImageRepository = config.ImageRepository,
                            .KubernetesVersion = config.KubernetesVersion,
                            .GPUs = config.GPUs};
    // From 1.24 on, Docker is reached through cri-dockerd. With no socket given, 1.24.0 gets both
    // values, while 1.23.9 or an unset version (0.0.0) leaves both empty. A socket set by the
    // caller is kept, and CRIService then stays empty.
    if (settings.Socket.empty() && config.KubernetesVersion >= FirstWithoutDockershim()) {
      settings.Socket = "/var/run/cri-dockerd.sock";
      settings.CRIService = "cri-docker.socket";
    }
    return std::make_unique<Docker>(runner, std::move(init), std::move(settings));
  }
  return platform::Errorf("unknown runtime type: {}", platform::text::Quote(config.Type));
}

}  // namespace lindmoor::cruntime
