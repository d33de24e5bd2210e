/*
 * Runs CRI-O as a container runtime by turning each operation into commands on runner_ or requests
 * to init_, which looks after the crio service. Container operations go to the shared CRI
 * routines, with an empty runc root where one is needed. Images are listed, pulled and removed
 * through crictl, but built, loaded, saved, tagged, pushed and inspected with podman under sudo.
 * The settings supply the socket, the Kubernetes version and the image repository. Enable ties
 * these together: it writes the configuration first and restarts the service last.
 */
#include "pkg/lindmoor/cruntime/crio.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "pkg/lindmoor/cruntime/build_env.h"
#include "pkg/lindmoor/cruntime/cri.h"
#include "pkg/lindmoor/cruntime/crio_config.h"
#include "pkg/lindmoor/cruntime/disable_others.h"
#include "pkg/lindmoor/cruntime/ip_forwarding.h"
#include "pkg/lindmoor/cruntime/kernel_version.h"
#include "pkg/lindmoor/cruntime/lines.h"
#include "pkg/lindmoor/cruntime/run_tool.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/text/trim.h"

namespace lindmoor::cruntime {
namespace {

using platform::process::MakeCommand;

constexpr std::array<std::string_view, 2> kPodman = {"sudo", "podman"};

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpace(s)); }

}  // namespace

// Reads the cgroup manager out of configuration text, line by line. The last usable line wins, and
// without one the answer is "systemd". For `cgroup_manager = "cgroupfs"` the separator is at 14,
// the value starts at 17, and stripping the quotes leaves cgroupfs.
std::string crioCgroupManager(const std::string& config) {
  std::string answer = "systemd";
  size_t start = 0;
  while (start < config.size()) {
    size_t end = config.find('\n', start);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(start, end - start);
    // For a last line without a newline this goes one past the size, which ends the loop.
    start = end + 1;
    // Tested before trimming, so an indented or commented-out setting does not count.
    if (!line.starts_with("cgroup_manager")) continue;
    line = Trim(line);
    size_t sep = line.find(" = ");
    // Exactly one " = " is required; a line with none, or with a second one, is passed over and
    // the earlier answer stands.
    if (sep == std::string::npos || line.find(" = ", sep + 3) != std::string::npos) continue;
    std::string value = line.substr(sep + 3);
    size_t b = value.find_first_not_of('"');
    // A value that is empty or only quotes has no first character to keep, and substr would throw
    // on npos. Such a line sets the answer to empty, not back to the default.
    value = b == std::string::npos ? "" : value.substr(b, value.find_last_not_of('"') - b + 1);
    answer = value;
  }
  return answer;
}

CRIO::CRIO(CommandRunner& runner, std::unique_ptr<sysinit::Manager> init, CRIOSettings settings)
    : runner_(runner), init_(std::move(init)), settings_(std::move(settings)) {}

bool CRIO::Active() { return init_->Active("crio"); }

platform::Status CRIO::Available() {
  // The binary is looked for through the runner, but the plug-in directory is checked on the
  // machine this program runs on.
  TRY(platform::Wrap(runner_.RunCmd(MakeCommand("which", {"crio"})).ToResult(),
                     "check crio available"));
  return checkCNIPlugins(settings_.KubernetesVersion);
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
  // Options come without their dashes: "no-cache" is passed as "--no-cache".
  for (const std::string& o : opts) args.push_back("--" + o);
  args.push_back("--cgroup-manager=cgroupfs");
  auto build = MakeCommand("sudo", std::move(args));
  attachBuildIO(build, env);
  TRY(platform::Wrap(runner_.RunCmd(std::move(build)).ToResult(), "crio build image"));
  // Without a tag there is no name to push, so a requested push is skipped and the build alone
  // decides the result.
  if (!tag.empty() && push) {
    auto pushing = MakeCommand("sudo", {"podman", "push", tag});
    attachBuildIO(pushing, {});
    TRY(platform::Wrap(runner_.RunCmd(std::move(pushing)).ToResult(), "crio push image"));
  }
  return platform::Ok();
}

platform::Result<std::string> CRIO::CGroupDriver() {
  TRY(command::RunResult rr, runner_.RunCmd(MakeCommand("crio", {"config"})).ToResult());
  return crioCgroupManager(rr.Stdout);
}

std::string CRIO::ContainerLogCmd(const std::string& id, int length, bool follow) {
  return criContainerLogCmd(runner_, id, length, follow);
}

platform::Status CRIO::Disable() { return init_->ForceStop("crio"); }

bool CRIO::ImageExists(const std::string& name, const std::string& sha) {
  auto out = runner_.RunCmd(
      MakeCommand("sudo", {"podman", "image", "inspect", "--format", "{{.Id}}", name}));
  // Any failure of the command counts as "not there", whatever its cause.
  if (out.error) return false;
  // A substring match, so a digest without its "sha256:" prefix is found in the printed
  // identifier. With an empty `sha` the name alone is enough.
  return sha.empty() || out.value.Output().find(sha) != std::string::npos;
}

platform::Status CRIO::KillContainers(const std::vector<std::string>& ids) {
  return killCRIContainers(runner_, ids);
}

std::map<std::string, std::string> CRIO::KubeletOptions() {
  return kubeletCRIOptions(*this, settings_.KubernetesVersion);
}

platform::Result<std::vector<std::string>> CRIO::ListContainers(const ListContainersOptions& opts) {
  // The empty root must match the one in PauseContainers and UnpauseContainers, which take their
  // identifiers from this listing.
  return listCRIContainers(runner_, "", opts);
}

platform::Result<std::vector<ListImage>> CRIO::ListImages(const ListImagesOptions&) {
  return listCRIImages(runner_);
}

platform::Status CRIO::LoadImage(const std::string& path) {
  platform::log::Info("Loading image: {}", path);
  TRY(runTool(runner_, kPodman, {"load", "-i", path}, "crio load image"));
  return platform::Ok();
}

platform::Status CRIO::PauseContainers(const std::vector<std::string>& ids) {
  return pauseCRIContainers(runner_, "", ids);
}

platform::Status CRIO::PullImage(const std::string& name) { return pullCRIImage(runner_, name); }

platform::Status CRIO::PushImage(const std::string& name) {
  platform::log::Info("Pushing image {}", name);
  TRY(runTool(runner_, kPodman, {"push", name}, "crio push image"));
  return platform::Ok();
}

platform::Status CRIO::RemoveImage(const std::string& name) {
  return removeCRIImage(runner_, name);
}

platform::Status CRIO::SaveImage(const std::string& name, const std::string& dest) {
  platform::log::Info("Saving image {}: {}", name, dest);
  TRY(runTool(runner_, kPodman, {"save", name, "-o", dest}, "crio save image"));
  return platform::Ok();
}

std::string CRIO::SocketPath() const {
  // Enable points crictl at this same path, so a socket set in the settings reaches crictl's
  // configuration too.
  return settings_.Socket.empty() ? "/var/run/crio/crio.sock" : settings_.Socket;
}

platform::Status CRIO::StopContainers(const std::vector<std::string>& ids) {
  return stopCRIContainers(runner_, ids);
}

std::string CRIO::SystemLogCmd(int length) const {
  return fmt::format("sudo journalctl -u crio -n {}", length);
}

platform::Status CRIO::TagImage(const std::string& source, const std::string& target) {
  platform::log::Info("Tagging image {}: {}", source, target);
  TRY(runTool(runner_, kPodman, {"tag", source, target}, "crio tag image"));
  return platform::Ok();
}

platform::Status CRIO::UnpauseContainers(const std::vector<std::string>& ids) {
  return unpauseCRIContainers(runner_, "", ids);
}

platform::Result<std::string> CRIO::Version() {
  TRY(command::RunResult rr,
      platform::Wrap(runner_.RunCmd(MakeCommand("crio", {"--version"})).ToResult(),
                     "crio version"));
  std::string line = firstLine(rr.Stdout);
  // Cuts the 13 characters of the label, so "crio version 1.2.3" becomes "1.2.3"; a line without
  // the label is returned as it is.
  if (size_t at = line.find("crio version "); at != std::string::npos) line.erase(at, 13);
  return line;
}

// The kernel tests come after the configuration: a failing one leaves the
// configuration written and crio not restarted.
platform::Status CRIO::Enable(bool disOthers, const std::string& cgroupDriver,
                              bool inUserNamespace) {
  if (disOthers) {
    // Failing to stop the other runtimes is only logged; every later step ends Enable with its
    // error.
    if (auto st = disableOthers(*this, runner_); !st) {
      platform::log::Warning("disableOthers: {}", st.error().Text());
    }
  }
  TRY(populateCRIConfig(runner_, SocketPath()));
  TRY(generateCRIOConfig(runner_, settings_.ImageRepository, settings_.KubernetesVersion,
                         cgroupDriver));
  TRY(enableIPForwarding(runner_));
  if (inUserNamespace) {
    // The kernel is tested first, so an unsuitable one is reported before any rootless set-up
    // begins.
    TRY(checkRootlessKernel(runner_));
    TRY(enableRootless(runner_, *init_));
  }
  // Comes last so that the service starts with the configuration written above.
  return init_->Restart("crio");
}

}  // namespace lindmoor::cruntime
