#include "pkg/lindmoor/cruntime/docker.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "pkg/lindmoor/cruntime/build_env.h"
#include "pkg/lindmoor/cruntime/cri.h"
#include "pkg/lindmoor/cruntime/docker_config.h"
#include "pkg/lindmoor/cruntime/shared.h"
#include "pkg/util/retry/retry.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {
namespace {

using platform::process::MakeCommand;

platform::Result<command::RunResult> RunDocker(CommandRunner& r, std::vector<std::string> args,
                                               std::string_view phrase) {
  auto out = r.RunCmd(MakeCommand("docker", std::move(args)));
  if (out.error) return platform::Error::Wrap(phrase, *out.error);
  return std::move(out.value);
}

// One line of docker's image listing, under the keys "ID", "Repository",
// "Tag" and "Size".
struct dockerImage {
  std::string ID;
  std::string Repository;
  std::string Tag;
  std::string Size;
};

// One docker command for all the ids after the verb; none for no ids.
platform::Status RunOnIds(CommandRunner& r, std::string verb, const std::vector<std::string>& ids,
                          std::string_view phrase) {
  std::vector<std::string> args = {std::move(verb)};
  args.insert(args.end(), ids.begin(), ids.end());
  TRY(RunDocker(r, std::move(args), phrase));
  return platform::Ok();
}

// A structured error line: the message, the error and one key.
void LogStructured(std::string_view msg, const platform::Error& err, std::string_view key,
                   std::string_view value) {
  platform::log::Error("{} err={} {}={}", platform::text::Quote(msg),
                       platform::text::Quote(err.Text()), key, platform::text::Quote(value));
}

}  // namespace

// A size as docker prints it ("1.5MB", "12kB", "3 GB"), in decimal units.
platform::Result<int64_t> parseHumanSize(const std::string& text) {
  static const re2::RE2 kSize(R"(^(\d+(?:\.\d+)?) ?([kKmMgGtTpP])?[iI]?[bB]?$)");
  std::string number;
  std::string unit;
  if (!re2::RE2::FullMatch(text, kSize, &number, &unit)) {
    return platform::Errorf("invalid size: {}", platform::text::Quote(text));
  }
  double value = 0;
  try {
    value = std::stod(number);
  } catch (const std::exception&) {
    return platform::Errorf("invalid size: {}", platform::text::Quote(text));
  }
  double scale = 1;
  if (!unit.empty()) {
    static constexpr std::string_view kUnits = "kmgtp";
    size_t i = kUnits.find(static_cast<char>(unit[0] | 0x20));
    scale = std::pow(1000.0, static_cast<double>(i + 1));
  }
  double bytes = value * scale;
  if (bytes >= 9.2e18) return platform::Errorf("invalid size: {}", platform::text::Quote(text));
  return static_cast<int64_t>(bytes);
}

bool Docker::Active() { return Init->Active("docker"); }

platform::Status Docker::Available() {
  // 1.24.0 proper: a 1.24 pre-release runs behind cri-dockerd but need not
  // have the two programs yet.
  if (KubernetesVersion >= platform::semver::Version{1, 24, 0, {}, {}}) {
    for (const char* prog : {"cri-dockerd", "dockerd"}) {
      auto cmd = MakeCommand(prog);
      if (cmd.lookup_error) return *cmd.lookup_error;
    }
  }
  TRY(checkCNIPlugins(KubernetesVersion));
  auto cmd = MakeCommand("docker");
  if (cmd.lookup_error) return *cmd.lookup_error;
  return platform::Ok();
}

platform::Status Docker::BuildImage(const std::string& src, const std::string& file,
                                    const std::string& tag, bool push,
                                    const std::vector<std::string>& env,
                                    const std::vector<std::string>& opts) {
  platform::log::Info("Building image: {}", src);
  std::vector<std::string> args = {"build"};
  if (!file.empty()) args.insert(args.end(), {"-f", file});
  if (!tag.empty()) args.insert(args.end(), {"-t", tag});
  args.push_back(src);
  for (const std::string& o : opts) args.push_back("--" + o);
  auto build = MakeCommand("docker", std::move(args));
  attachBuildIO(build, env);
  if (auto out = Runner->RunCmd(std::move(build)); out.error) {
    return platform::Error::Wrap("buildimage docker", *out.error);
  }
  if (!tag.empty() && push) {
    auto pushing = MakeCommand("docker", {"push", tag});
    attachBuildIO(pushing, {});
    if (auto out = Runner->RunCmd(std::move(pushing)); out.error) {
      return platform::Error::Wrap("pushimage docker", *out.error);
    }
  }
  return platform::Ok();
}

platform::Result<std::string> Docker::CGroupDriver() {
  auto out = Runner->RunCmd(MakeCommand("docker", {"info", "--format", "{{.CgroupDriver}}"}));
  if (out.error) return *out.error;
  return firstLine(out.value.Stdout);
}

std::string Docker::ContainerLogCmd(const std::string& id, int length, bool follow) {
  if (UseCRI) return criContainerLogCmd(*Runner, id, length, follow);
  std::string cmd = "docker logs ";
  if (length > 0) cmd += fmt::format("--tail {} ", length);
  if (follow) cmd += "--follow ";
  return cmd + platform::shell::Quote(id);
}

platform::Status Docker::Disable() {
  platform::log::Info("disabling cri-docker service (if available) ...");
  if (auto st = Init->ForceStop("cri-docker.socket"); !st) {
    platform::log::Warning("Failed to stop socket {} (might be ok): {}",
                           platform::text::Quote("cri-docker.socket"), st.error().Text());
  }
  if (auto st = Init->ForceStop("cri-docker.service"); !st) {
    platform::log::Warning("Failed to stop service {} (might be ok): {}",
                           platform::text::Quote("cri-docker.service"), st.error().Text());
  }
  if (auto st = Init->Disable("cri-docker.socket"); !st) {
    platform::log::Warning("Failed to disable socket {} (might be ok): {}",
                           platform::text::Quote("cri-docker.socket"), st.error().Text());
  }
  if (auto st = Init->Mask("cri-docker.service"); !st) {
    platform::log::Warning("Failed to mask service {} (might be ok): {}",
                           platform::text::Quote("cri-docker.service"), st.error().Text());
  }
  platform::log::Info("disabling docker service ...");
  if (auto st = Init->ForceStop("docker.socket"); !st) {
    LogStructured("Failed to stop", st.error(), "socket", "docker.socket");
  }
  if (auto st = Init->ForceStop("docker.service"); !st) {
    LogStructured("Failed to stop", st.error(), "service", "docker.service");
    return st;
  }
  if (auto st = Init->Disable("docker.socket"); !st) {
    LogStructured("Failed to disable", st.error(), "socket", "docker.socket");
  }
  return Init->Mask("docker.service");
}

bool Docker::ImageExists(const std::string& name, const std::string& sha) {
  auto out =
      Runner->RunCmd(MakeCommand("docker", {"image", "inspect", "--format", "{{.Id}}", name}));
  if (out.error) return false;
  if (sha.empty()) return true;
  return out.value.Output().find(sha) != std::string::npos;
}

platform::Status Docker::KillContainers(const std::vector<std::string>& ids) {
  if (UseCRI) return killCRIContainers(*Runner, ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Killing containers: {}", platform::text::List(ids));
  std::vector<std::string> args = {"rm", "-f"};
  args.insert(args.end(), ids.begin(), ids.end());
  TRY(RunDocker(*Runner, std::move(args), "killing containers docker"));
  return platform::Ok();
}

std::map<std::string, std::string> Docker::KubeletOptions() {
  if (UseCRI) return kubeletCRIOptions(*this, KubernetesVersion);
  return {{"container-runtime", "docker"}};
}

platform::Result<std::vector<std::string>> Docker::ListContainers(
    const ListContainersOptions& opts) {
  if (UseCRI) return listCRIContainers(*Runner, "", opts);
  TRY(checkListOptions(opts));
  if (opts.Namespaces && opts.Namespaces->empty()) return std::vector<std::string>();

  std::vector<std::string> args = {"ps"};
  switch (opts.State) {
    case ContainerState::All:
      args.push_back("-a");
      break;
    case ContainerState::Running:
      args.insert(args.end(), {"--filter", "status=running"});
      break;
    case ContainerState::Paused:
      args.insert(args.end(), {"--filter", "status=paused"});
      break;
  }
  // The kubelet names a pod's containers k8s_<container>_<pod>_<namespace>_...
  std::string filter = "k8s_" + opts.Name;
  if (opts.Namespaces) {
    filter = fmt::format("{}.*_({})_", filter, fmt::join(*opts.Namespaces, "|"));
  }
  args.push_back(fmt::format("--filter=name={}", filter));
  args.push_back("--format={{.ID}}");

  TRY(command::RunResult rr, RunDocker(*Runner, std::move(args), "docker"));
  return nonEmptyLines(rr.Stdout);
}

platform::Result<std::vector<ListImage>> Docker::ListImages(const ListImagesOptions&) {
  TRY(command::RunResult rr,
      RunDocker(*Runner, {"images", "--no-trunc", "--format", "{{json .}}"}, "docker images"));
  std::vector<ListImage> images;
  for (const std::string& line : nonEmptyLines(rr.Stdout)) {
    dockerImage listed;
    try {
      TRY(nlohmann::json j, Wrap(platform::json::Parse(line), "Image convert problem"));
      // A lookup in a value that is no object finds nothing: without this
      // a number or null would pass for an image without fields.
      if (!j.is_object()) {
        return platform::Error::Wrap(
            "Image convert problem",
            platform::Errorf("want a JSON object for the image, got {}", j.type_name()));
      }
      auto text = [&](const char* key) {
        auto it = j.find(key);
        return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
      };
      listed = {.ID = text("ID"),
                .Repository = text("Repository"),
                .Tag = text("Tag"),
                .Size = text("Size")};
    } catch (const nlohmann::json::exception& e) {
      return platform::Error::Wrap("Image convert problem", platform::Error(e.what()));
    }
    auto bytes = parseHumanSize(listed.Size);
    if (!bytes) return platform::Error::Wrap("Image size convert problem", bytes.error());
    ListImage img;
    img.ID = listed.ID.starts_with("sha256:") ? listed.ID.substr(7) : listed.ID;
    img.RepoTags = {
        addRegistryPreix(fmt::format("{}:{}", listed.Repository, listed.Tag), kDefaultRegistry)};
    img.Size = fmt::format("{}", *bytes);
    images.push_back(std::move(img));
  }
  return images;
}

platform::Status Docker::LoadImage(const std::string& path) {
  platform::log::Info("Loading image: {}", path);
  // pipefail: a file that cannot be read fails the load too.
  std::string script =
      fmt::format("set -o pipefail; sudo cat {} | docker load", platform::shell::Quote(path));
  auto out = Runner->RunCmd(MakeCommand("/bin/bash", {"-c", script}));
  if (out.error) return platform::Error::Wrap("loadimage docker", *out.error);
  return platform::Ok();
}

platform::Status Docker::PauseContainers(const std::vector<std::string>& ids) {
  if (UseCRI) return pauseCRIContainers(*Runner, "", ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Pausing containers: {}", platform::text::List(ids));
  return RunOnIds(*Runner, "pause", ids, "docker");
}

platform::Status Docker::PullImage(const std::string& name) {
  platform::log::Info("Pulling image: {}", name);
  if (UseCRI) return pullCRIImage(*Runner, name);
  TRY(RunDocker(*Runner, {"pull", name}, "pull image docker"));
  return platform::Ok();
}

platform::Status Docker::PushImage(const std::string& name) {
  platform::log::Info("Pushing image: {}", name);
  TRY(RunDocker(*Runner, {"push", name}, "push image docker"));
  return platform::Ok();
}

platform::Status Docker::RemoveImage(const std::string& name) {
  platform::log::Info("Removing image: {}", name);
  if (UseCRI) return removeCRIImage(*Runner, name);
  TRY(RunDocker(*Runner, {"rmi", name}, "remove image docker"));
  return platform::Ok();
}

platform::Status Docker::SaveImage(const std::string& name, const std::string& dest) {
  platform::log::Info("Saving image {}: {}", name, dest);
  // pipefail: a failed save must not pass for a written archive.
  std::string script = fmt::format("set -o pipefail; docker save {} | sudo tee {} >/dev/null",
                                   platform::shell::Quote(name), platform::shell::Quote(dest));
  auto out = Runner->RunCmd(MakeCommand("/bin/bash", {"-c", script}));
  if (out.error) return platform::Error::Wrap("saveimage docker", *out.error);
  return platform::Ok();
}

std::string Docker::SocketPath() const {
  return Socket.empty() ? "/var/run/dockershim.sock" : Socket;
}

platform::Status Docker::StopContainers(const std::vector<std::string>& ids) {
  if (UseCRI) return stopCRIContainers(*Runner, ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Stopping containers: {}", platform::text::List(ids));
  return RunOnIds(*Runner, "stop", ids, "docker");
}

std::string Docker::SystemLogCmd(int length) const {
  return fmt::format("sudo journalctl -u docker -u cri-docker -n {}", length);
}

platform::Status Docker::TagImage(const std::string& source, const std::string& target) {
  platform::log::Info("Tagging image {}: {}", source, target);
  TRY(RunDocker(*Runner, {"tag", source, target}, "tag image docker"));
  return platform::Ok();
}

platform::Status Docker::UnpauseContainers(const std::vector<std::string>& ids) {
  if (UseCRI) return unpauseCRIContainers(*Runner, "", ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Unpausing containers: {}", platform::text::List(ids));
  return RunOnIds(*Runner, "unpause", ids, "docker");
}

platform::Result<std::string> Docker::Version() {
  auto out = Runner->RunCmd(MakeCommand("docker", {"version", "--format", "{{.Server.Version}}"}));
  if (out.error) return *out.error;
  return firstLine(out.value.Stdout);
}

platform::Status Docker::Restart() {
  (void)Init->ResetFailed("docker");
  return Init->Restart("docker");
}

platform::Status Docker::restartServiceWithExpoRetry(const std::string& svc) {
  (void)Init->ResetFailed(svc);
  (void)Init->Restart(svc);
  return util::retry::Expo(
      [&]() -> platform::Status {
        if (Init->Active(svc)) return platform::Ok();
        (void)Init->ResetFailed(svc);
        (void)Init->Restart(svc);
        return platform::Errorf("{} not running", svc);
      },
      std::chrono::seconds(1), std::chrono::seconds(60), 5);
}

platform::Status Docker::Enable(bool disOthers, const std::string& cgroupDriver,
                                bool inUserNamespace) {
  if (inUserNamespace) TRY(checkRootlessKernel(*Runner));
  if (disOthers) {
    if (auto st = disableOthers(*this, *Runner); !st) {
      platform::log::Warning("disableOthers: {}", st.error().Text());
    }
  }
  TRY(populateCRIConfig(*Runner, SocketPath()));
  TRY(generateCRIDockerdConfig(*Runner, ImageRepository, KubernetesVersion, NetworkPlugin));
  TRY(Init->Unmask("docker.service"));
  if (auto st = Init->Enable("docker.socket"); !st) {
    LogStructured("Failed to enable", st.error(), "service", "docker.socket");
  }
  TRY(configureDocker(cgroupDriver));
  TRY(restartServiceWithExpoRetry("docker"));
  if (!CRIService.empty()) {
    if (Init->Active("cri-docker.socket")) (void)Init->Stop("cri-docker.socket");
    if (Init->Active("cri-docker.service")) (void)Init->Stop("cri-docker.service");
    TRY(Init->Unmask(CRIService));
    TRY(Init->Enable(CRIService));
    TRY(Init->Restart(CRIService));
    TRY(restartServiceWithExpoRetry("cri-docker.service"));
  }
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
