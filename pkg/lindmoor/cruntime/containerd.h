// The runtime manager for containerd: containers through crictl and runc,
// with runc's state of the Kubernetes namespace.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/sysinit/sysinit.h"

namespace lindmoor::cruntime {

// What a containerd manager is made with besides its runner and service
// manager.
struct ContainerdSettings {
  // The CRI socket; empty for containerd's default.
  std::string Socket;
  std::string ImageRepository;
  platform::semver::Version KubernetesVersion;
  std::vector<std::string> InsecureRegistry;
};

class Containerd : public Manager {
 public:
  // Where runc keeps the state of containerd's Kubernetes containers.
  static constexpr const char* kRuncRoot = "/run/containerd/runc/k8s.io";

  // Runs every command through `runner`, which must outlive the manager, and
  // controls the machine's services through `init`, which must not be null.
  Containerd(CommandRunner& runner, std::unique_ptr<sysinit::Manager> init,
             ContainerdSettings settings = {});

  CommandRunner& Runner() const { return runner_; }
  sysinit::Manager& Init() const { return *init_; }
  const ContainerdSettings& Settings() const { return settings_; }

  bool Active() override;
  platform::Status Available() override;
  platform::Status BuildImage(const std::string& src, const std::string& file,
                              const std::string& tag, bool push,
                              const std::vector<std::string>& env,
                              const std::vector<std::string>& opts) override;
  platform::Result<std::string> CGroupDriver() override;
  std::string ContainerLogCmd(const std::string& id, int length, bool follow) override;
  platform::Status Disable() override;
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
  std::string Name() const override { return "containerd"; }
  platform::Status PauseContainers(const std::vector<std::string>& ids) override;
  platform::Status Preload(const config::ClusterConfig& cc) override;
  platform::Status PullImage(const std::string& name) override;
  platform::Status PushImage(const std::string& name) override;
  platform::Status RemoveImage(const std::string& name) override;
  platform::Status SaveImage(const std::string& name, const std::string& dest) override;
  std::string SocketPath() const override;
  platform::Status StopContainers(const std::vector<std::string>& ids) override;
  style::Enum Style() const override { return style::Enum::Containerd; }
  std::string SystemLogCmd(int length) const override;
  platform::Status TagImage(const std::string& source, const std::string& target) override;
  platform::Status UnpauseContainers(const std::vector<std::string>& ids) override;
  platform::Result<std::string> Version() override;

  // Restart of containerd's service.
  platform::Status Restart();

 private:
  CommandRunner& runner_;
  std::unique_ptr<sysinit::Manager> init_;
  ContainerdSettings settings_;
};

// The oldest containerd release that the manager supports: 1.4.0. Made by
// Init.
const platform::semver::Version& containerdMinVersion();

// The version in containerd's "--version" line: "containerd <package>
// v1.7.2 <commit>" gives 1.7.2.
platform::Result<std::string> parseContainerdVersion(const std::string& line);

// A local directory holding the build context `src`: a path on the machine
// as it is, a git URL cloned, any other URL downloaded and unpacked.
platform::Result<std::string> downloadRemote(CommandRunner& r, const std::string& src);

}  // namespace lindmoor::cruntime
