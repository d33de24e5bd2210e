// The runtime manager for the Docker engine. In plain mode it lists, pauses
// and unpauses with the docker command line; in CRI mode (behind cri-dockerd)
// with crictl and runc. New fixes the mode.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/sysinit/sysinit.h"

namespace lindmoor::cruntime {

// A size as docker prints it ("1.5MB", "12kB"), in bytes of decimal units.
platform::Result<int64_t> parseHumanSize(const std::string& text);

// What a Docker manager is made with besides its runner and service manager.
struct DockerSettings {
  // The CRI socket; empty in plain mode.
  std::string Socket;
  // "cri-docker.socket" when New chose the cri-dockerd socket itself.
  std::string CRIService;
  std::string NetworkPlugin;
  std::string ImageRepository;
  platform::semver::Version KubernetesVersion;
  // The GPU choice for the engine's configuration (see gpuChoice).
  std::string GPUs;
};

class Docker : public Manager {
 public:
  // Runs every command through `runner`, which must outlive the manager, and
  // controls the machine's services through `init`, which must not be null.
  Docker(CommandRunner& runner, std::unique_ptr<sysinit::Manager> init,
         DockerSettings settings = {});

  CommandRunner& Runner() const { return runner_; }
  sysinit::Manager& Init() const { return *init_; }
  const DockerSettings& Settings() const { return settings_; }
  // CRI mode: true exactly when the settings name a socket.
  bool UseCRI() const { return !settings_.Socket.empty(); }

  bool Active() override;
  platform::Status Available() override;
  platform::Status BuildImage(const std::string& src, const std::string& file,
                              const std::string& tag, bool push,
                              const std::vector<std::string>& env,
                              const std::vector<std::string>& opts) override;
  platform::Result<std::string> CGroupDriver() override;
  std::string ContainerLogCmd(const std::string& id, int length, bool follow) override;
  // Stops, disables and masks cri-dockerd's units (only logged) and then the
  // engine's; only a failure to stop docker.service ends it early.
  platform::Status Disable() override;
  // Configures the engine (and cri-dockerd) for `cgroupDriver` and starts
  // them; see the steps in the definition.
  platform::Status Enable(bool disOthers, const std::string& cgroupDriver,
                          bool inUserNamespace) override;
  bool ImageExists(const std::string& name, const std::string& sha) override;
  bool ImagesPreloaded(const std::vector<std::string>& images) override;
  platform::Status KillContainers(const std::vector<std::string>& ids) override;
  std::map<std::string, std::string> KubeletOptions() override;
  platform::Result<std::vector<std::string>> ListContainers(
      const ListContainersOptions& opts) override;
  platform::Result<std::vector<ListImage>> ListImages(const ListImagesOptions& opts) override;
  platform::Status LoadImage(const std::string& path) override;
  std::string Name() const override { return "Docker"; }
  platform::Status PauseContainers(const std::vector<std::string>& ids) override;
  platform::Status Preload(const config::ClusterConfig& cc) override;
  platform::Status PullImage(const std::string& name) override;
  platform::Status PushImage(const std::string& name) override;
  platform::Status RemoveImage(const std::string& name) override;
  platform::Status SaveImage(const std::string& name, const std::string& dest) override;
  // Socket, else the dockershim socket of old Kubernetes releases.
  std::string SocketPath() const override;
  platform::Status StopContainers(const std::vector<std::string>& ids) override;
  style::Enum Style() const override { return style::Enum::Docker; }
  std::string SystemLogCmd(int length) const override;
  platform::Status TagImage(const std::string& source, const std::string& target) override;
  platform::Status UnpauseContainers(const std::vector<std::string>& ids) override;
  platform::Result<std::string> Version() override;

  // ResetFailed (its result ignored), then Restart of docker's service.
  platform::Status Restart();
  // Restarts `svc` and waits, with back-off over about a minute, for it to
  // be active, restarting it again after each miss.
  platform::Status restartServiceWithExpoRetry(const std::string& svc);
  // Writes the engine's daemon.json for the driver and the GPU choice, and
  // switches on the add-on row of the chosen GPU's device plug-in.
  platform::Status configureDocker(const std::string& cgroupDriver);

 private:
  CommandRunner& runner_;
  std::unique_ptr<sysinit::Manager> init_;
  DockerSettings settings_;
};

}  // namespace lindmoor::cruntime
