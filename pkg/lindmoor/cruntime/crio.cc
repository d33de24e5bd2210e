#include "pkg/lindmoor/cruntime/crio.h"

#include <fmt/format.h>

#include "pkg/lindmoor/cruntime/build_env.h"
#include "pkg/lindmoor/cruntime/cri.h"
#include "pkg/lindmoor/cruntime/crio_config.h"
#include "pkg/lindmoor/cruntime/shared.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/text/trim.h"

namespace lindmoor::cruntime {
namespace {

using platform::process::MakeCommand;

platform::Status RunPodman(CommandRunner& r, std::vector<std::string> rest,
                           std::string_view phrase) {
  std::vector<std::string> args = {"podman"};
  args.insert(args.end(), rest.begin(), rest.end());
  auto out = r.RunCmd(MakeCommand("sudo", std::move(args)));
  if (out.error) return platform::Error::Wrap(phrase, *out.error);
  return platform::Ok();
}

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpace(s)); }

}  // namespace

std::string crioCgroupManager(const std::string& config) {
  std::string answer = "systemd";
  size_t start = 0;
  while (start < config.size()) {
    size_t end = config.find('\n', start);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with("cgroup_manager")) continue;
    line = Trim(line);
    size_t sep = line.find(" = ");
    if (sep == std::string::npos || line.find(" = ", sep + 3) != std::string::npos) continue;
    std::string value = line.substr(sep + 3);
    size_t b = value.find_first_not_of('"');
    value = b == std::string::npos ? "" : value.substr(b, value.find_last_not_of('"') - b + 1);
    answer = value;
  }
  return answer;
}

bool CRIO::Active() { return Init->Active("crio"); }

platform::Status CRIO::Available() {
  auto out = Runner->RunCmd(MakeCommand("which", {"crio"}));
  if (out.error) return platform::Error::Wrap("check crio available", *out.error);
  return checkCNIPlugins(KubernetesVersion);
}

platform::Status CRIO::BuildImage(const std::string& src, const std::string& file,
                                  const std::string& tag, bool push,
                                  const std::vector<std::string>& env,
                                  const std::vector<std::string>& opts) {
  platform::log::Info("Building image: {}", src);
  std::vector<std::string> args = {"podman", "build"};
  if (!file.empty()) args.insert(args.end(), {"-f", file});
  if (!tag.empty()) args.insert(args.end(), {"-t", tag});
  args.push_back(src);
  for (const std::string& o : opts) args.push_back("--" + o);
  args.push_back("--cgroup-manager=cgroupfs");
  auto build = MakeCommand("sudo", std::move(args));
  attachBuildIO(build, env);
  if (auto out = Runner->RunCmd(std::move(build)); out.error) {
    return platform::Error::Wrap("crio build image", *out.error);
  }
  if (!tag.empty() && push) {
    auto pushing = MakeCommand("sudo", {"podman", "push", tag});
    attachBuildIO(pushing, {});
    if (auto out = Runner->RunCmd(std::move(pushing)); out.error) {
      return platform::Error::Wrap("crio push image", *out.error);
    }
  }
  return platform::Ok();
}

platform::Result<std::string> CRIO::CGroupDriver() {
  auto out = Runner->RunCmd(MakeCommand("crio", {"config"}));
  if (out.error) return *out.error;
  return crioCgroupManager(out.value.Stdout);
}

std::string CRIO::ContainerLogCmd(const std::string& id, int length, bool follow) {
  return criContainerLogCmd(*Runner, id, length, follow);
}

platform::Status CRIO::Disable() { return Init->ForceStop("crio"); }

bool CRIO::ImageExists(const std::string& name, const std::string& sha) {
  auto out = Runner->RunCmd(
      MakeCommand("sudo", {"podman", "image", "inspect", "--format", "{{.Id}}", name}));
  if (out.error) return false;
  return sha.empty() || out.value.Output().find(sha) != std::string::npos;
}

platform::Status CRIO::KillContainers(const std::vector<std::string>& ids) {
  return killCRIContainers(*Runner, ids);
}

std::map<std::string, std::string> CRIO::KubeletOptions() {
  return kubeletCRIOptions(*this, KubernetesVersion);
}

platform::Result<std::vector<std::string>> CRIO::ListContainers(const ListContainersOptions& opts) {
  return listCRIContainers(*Runner, "", opts);
}

platform::Result<std::vector<ListImage>> CRIO::ListImages(const ListImagesOptions&) {
  return listCRIImages(*Runner);
}

platform::Status CRIO::LoadImage(const std::string& path) {
  platform::log::Info("Loading image: {}", path);
  return RunPodman(*Runner, {"load", "-i", path}, "crio load image");
}

platform::Status CRIO::PauseContainers(const std::vector<std::string>& ids) {
  return pauseCRIContainers(*Runner, "", ids);
}

platform::Status CRIO::PullImage(const std::string& name) { return pullCRIImage(*Runner, name); }

platform::Status CRIO::PushImage(const std::string& name) {
  platform::log::Info("Pushing image {}", name);
  return RunPodman(*Runner, {"push", name}, "crio push image");
}

platform::Status CRIO::RemoveImage(const std::string& name) {
  return removeCRIImage(*Runner, name);
}

platform::Status CRIO::SaveImage(const std::string& name, const std::string& dest) {
  platform::log::Info("Saving image {}: {}", name, dest);
  return RunPodman(*Runner, {"save", name, "-o", dest}, "crio save image");
}

std::string CRIO::SocketPath() const { return Socket.empty() ? "/var/run/crio/crio.sock" : Socket; }

platform::Status CRIO::StopContainers(const std::vector<std::string>& ids) {
  return stopCRIContainers(*Runner, ids);
}

std::string CRIO::SystemLogCmd(int length) const {
  return fmt::format("sudo journalctl -u crio -n {}", length);
}

platform::Status CRIO::TagImage(const std::string& source, const std::string& target) {
  platform::log::Info("Tagging image {}: {}", source, target);
  return RunPodman(*Runner, {"tag", source, target}, "crio tag image");
}

platform::Status CRIO::UnpauseContainers(const std::vector<std::string>& ids) {
  return unpauseCRIContainers(*Runner, "", ids);
}

platform::Result<std::string> CRIO::Version() {
  auto out = Runner->RunCmd(MakeCommand("crio", {"--version"}));
  if (out.error) return platform::Error::Wrap("crio version", *out.error);
  std::string line = out.value.Stdout.substr(0, out.value.Stdout.find('\n'));
  if (size_t at = line.find("crio version "); at != std::string::npos) line.erase(at, 13);
  return line;
}

// The kernel tests come after the configuration: a failing one leaves the
// configuration written and crio not restarted.
platform::Status CRIO::Enable(bool disOthers, const std::string& cgroupDriver,
                              bool inUserNamespace) {
  if (disOthers) {
    if (auto st = disableOthers(*this, *Runner); !st) {
      platform::log::Warning("disableOthers: {}", st.error().Text());
    }
  }
  TRY(populateCRIConfig(*Runner, SocketPath()));
  TRY(generateCRIOConfig(*Runner, ImageRepository, KubernetesVersion, cgroupDriver));
  TRY(enableIPForwarding(*Runner));
  if (inUserNamespace) {
    TRY(checkRootlessKernel(*Runner));
    TRY(enableRootless(*Runner, *Init));
  }
  return Init->Restart("crio");
}

}  // namespace lindmoor::cruntime
