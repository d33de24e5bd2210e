// The runtime manager for CRI-O: containers through crictl and runc at runc's
// default state directory.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/sysinit/sysinit.h"

namespace lindmoor::cruntime {

// What a CRI-O manager is made with besides its runner and service manager.
struct CRIOSettings {
  // The CRI socket; empty for CRI-O's default.
  std::string Socket;
  std::string ImageRepository;
  platform::semver::Version KubernetesVersion;
};

class CRIO : public Manager {
 public:
  // Runs every command through `runner`, which must outlive the manager, and
  // controls the machine's services through `init`, which must not be null.
  CRIO(CommandRunner& runner, std::unique_ptr<sysinit::Manager> init, CRIOSettings settings = {});

  CommandRunner& Runner() const { return runner_; }
  sysinit::Manager& Init() const { return *init_; }
  const CRIOSettings& Settings() const { return settings_; }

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
  std::string Name() const override { return "CRI-O"; }
  platform::Status PauseContainers(const std::vector<std::string>& ids) override;
  platform::Status Preload(const config::ClusterConfig& cc) override;
  platform::Status PullImage(const std::string& name) override;
  platform::Status PushImage(const std::string& name) override;
  platform::Status RemoveImage(const std::string& name) override;
  platform::Status SaveImage(const std::string& name, const std::string& dest) override;
  std::string SocketPath() const override;
  platform::Status StopContainers(const std::vector<std::string>& ids) override;
  style::Enum Style() const override { return style::Enum::CRIO; }
  std::string SystemLogCmd(int length) const override;
  platform::Status TagImage(const std::string& source, const std::string& target) override;
  platform::Status UnpauseContainers(const std::vector<std::string>& ids) override;
  platform::Result<std::string> Version() override;

 private:
  CommandRunner& runner_;
  std::unique_ptr<sysinit::Manager> init_;
  CRIOSettings settings_;
};

// The cgroup manager that a "crio config" dump names; "systemd" when no
// line in the first column names one.
std::string crioCgroupManager(const std::string& config);

}  // namespace lindmoor::cruntime
