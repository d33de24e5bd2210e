// The files that the Docker manager writes when it enables the engine: the
// engine's daemon.json and the cri-dockerd unit drop-in that points
// cri-dockerd at the pause image and the network plug-in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// The GPU choice spelled as the vendor's domain, besides "all" and "nvidia".
inline constexpr const char* kNvidiaDomainGPUs = "nvidia.com";

enum class GPUChoice { kNone, kNvidia, kAmd };
// What the manager's GPU setting asks for, compared exactly: "all",
// "nvidia" and the domain spelling are NVIDIA's, "amd" is AMD's.
GPUChoice gpuChoice(const std::string& gpus);

// The engine's daemon.json, its fields in the order written.
struct dockerDaemonLogOpts {
  std::string MaxSize;  // "max-size"
};
struct dockerDaemonRuntime {
  std::string Path;  // "path"; its "runtimeArgs" is always null
};
struct dockerDaemonRuntimes {
  dockerDaemonRuntime Nvidia;  // "nvidia"
};
struct dockerDaemonConfig {
  std::vector<std::string> ExecOpts;  // "exec-opts"
  std::string LogDriver;              // "log-driver"
  dockerDaemonLogOpts LogOpts;        // "log-opts"
  std::string StorageDriver;          // "storage-driver"
  // "default-runtime", left out when empty.
  std::string DefaultRuntime;
  // "runtimes", left out when absent.
  std::optional<dockerDaemonRuntimes> Runtimes;
};

// The record as one compact JSON object; text that is not UTF-8 is an error.
platform::Result<std::string> encodeDockerDaemonConfig(const dockerDaemonConfig& config);

// daemon.json as the engine gets it for `cgroupDriver` and the GPU choice
// `gpus`: one compact JSON object. It changes no add-on row; configureDocker
// switches on the device plug-in's row.
platform::Result<std::string> dockerDaemonJSON(const std::string& cgroupDriver,
                                               const std::string& gpus);

// Where cri-dockerd is on the machine: which's answer without one trailing
// line end, else "/usr/bin/cri-dockerd".
std::string getCriDockerdPath(CommandRunner& r);

// The drop-in's text. Refuses values that would add lines to the unit or
// split its start command differently.
platform::Result<std::string> criDockerdDropIn(const std::string& execPath,
                                               const std::string& pauseImage,
                                               const std::string& networkPlugin);

// Writes /etc/systemd/system/cri-docker.service.d/10-cni.conf.
platform::Status generateCRIDockerdConfig(CommandRunner& r, const std::string& imageRepository,
                                          const platform::semver::Version& kubernetes,
                                          const std::string& networkPlugin);

}  // namespace lindmoor::cruntime
