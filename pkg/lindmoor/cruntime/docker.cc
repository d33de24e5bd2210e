/*
 * Carries out the Docker manager's work by building commands for the runner and by asking the
 * service manager to change units. Many container and image calls first check UseCRI and hand over
 * to the CRI helpers, falling back to the docker command line in plain mode; building, tagging,
 * pushing, listing, loading and saving images use docker in both modes. Enable is the longest
 * path: it disables other runtimes if asked, writes the configuration, then starts docker and
 * after it cri-docker. Failures that need not stop the work are logged, and the others are
 * returned through TRY.
 */
#include "pkg/lindmoor/cruntime/docker.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "pkg/lindmoor/cruntime/build_env.h"
#include "pkg/lindmoor/cruntime/cri.h"
#include "pkg/lindmoor/cruntime/disable_others.h"
#include "pkg/lindmoor/cruntime/docker_config.h"
#include "pkg/lindmoor/cruntime/kernel_version.h"
#include "pkg/lindmoor/cruntime/lines.h"
#include "pkg/lindmoor/cruntime/list_options.h"
#include "pkg/lindmoor/cruntime/registry_prefix.h"
#include "pkg/lindmoor/cruntime/run_tool.h"
#include "pkg/util/retry/retry.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"

namespace lindmoor::cruntime {
namespace {

using platform::process::MakeCommand;

constexpr std::array<std::string_view, 1> kDocker = {"docker"};

// One line of docker's image listing, under the keys "ID", "Repository",
// "Tag" and "Size".
struct dockerImage {
  std::string ID;
  std::string Repository;
  std::string Tag;
  // Stays as docker's readable text until parseHumanSize turns it into bytes.
  std::string Size;
};

// One docker command for all the ids after the verb; none for no ids.
platform::Status RunOnIds(CommandRunner& r, std::string verb, const std::vector<std::string>& ids,
                          std::string_view phrase) {
  // The callers return before this point when there are no ids. For "pause" with ids a and b the
  // command is `docker pause a b`.
  std::vector<std::string> args = {std::move(verb)};
  args.insert(args.end(), ids.begin(), ids.end());
  TRY(runTool(r, kDocker, std::move(args), phrase));
  return platform::Ok();
}

// A structured error line: the message, the error and one key.
void LogStructured(std::string_view msg, const platform::Error& err, std::string_view key,
                   std::string_view value) {
  // The key is printed bare, so it should be a plain word; the other parts are quoted because they
  // may hold spaces.
  platform::log::Error("{} err={} {}={}", platform::text::Quote(msg),
                       platform::text::Quote(err.Text()), key, platform::text::Quote(value));
}

}  // namespace

// A size as docker prints it ("1.5MB", "12kB", "3 GB"), in decimal units.
platform::Result<int64_t> parseHumanSize(const std::string& text) {
  // The whole text must match, so a sign, a leading dot or trailing words are refused. An "i" is
  // accepted but does not change the scale: "1KiB" and "1kB" both give 1000.
  static const re2::RE2 kSize(R"(^(\d+(?:\.\d+)?) ?([kKmMgGtTpP])?[iI]?[bB]?$)");
  std::string number;
  std::string unit;
  if (!re2::RE2::FullMatch(text, kSize, &number, &unit)) {
    return platform::Errorf("invalid size: {}", platform::text::Quote(text));
  }
  double value = 0;
  try {
    // The pattern guarantees digits, but stod still throws when the number is too large for a
    // double.
    value = std::stod(number);
  } catch (const std::exception&) {
    return platform::Errorf("invalid size: {}", platform::text::Quote(text));
  }
  double scale = 1;
  if (!unit.empty()) {
    static constexpr std::string_view kUnits = "kmgtp";
    // Setting bit 0x20 turns an ASCII capital into its small letter. For "1.5MB", 'M' becomes 'm'
    // at index 1, so the scale is 1000^2 and the result 1500000.
    size_t i = kUnits.find(static_cast<char>(unit[0] | 0x20));
    scale = std::pow(1000.0, static_cast<double>(i + 1));
  }
  double bytes = value * scale;
  // Converting a double outside the int64_t range is undefined, so the limit sits just below the
  // maximum of about 9.22e18; "10000PB" is refused here. Below the limit the cast drops any
  // fraction of a byte.
  if (bytes >= 9.2e18) return platform::Errorf("invalid size: {}", platform::text::Quote(text));
  return static_cast<int64_t>(bytes);
}

Docker::Docker(CommandRunner& runner, std::unique_ptr<sysinit::Manager> init,
               DockerSettings settings)
    : runner_(runner), init_(std::move(init)), settings_(std::move(settings)) {}

// Asks about the engine's unit alone; the state of cri-docker does not count.
bool Docker::Active() { return init_->Active("docker"); }

platform::Status Docker::Available() {
  // 1.24.0 proper: a 1.24 pre-release runs behind cri-dockerd but need not
  // have the two programs yet.
  if (settings_.KubernetesVersion >= platform::semver::Version{1, 24, 0, {}, {}}) {
    for (const char* prog : {"cri-dockerd", "dockerd"}) {
      // Only the lookup made by MakeCommand matters; the command is never run.
      auto cmd = MakeCommand(prog);
      if (cmd.lookup_error) return *cmd.lookup_error;
    }
  }
  TRY(checkCNIPlugins(settings_.KubernetesVersion));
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
  // Options arrive without their dashes: "no-cache" becomes "--no-cache".
  for (const std::string& o : opts) args.push_back("--" + o);
  auto build = MakeCommand("docker", std::move(args));
  attachBuildIO(build, env);
  TRY(platform::Wrap(runner_.RunCmd(std::move(build)).ToResult(), "buildimage docker"));
  // The tag is the only name there is to push, so a push request without one is passed over. The
  // push starts only after a successful build and does not get the caller's environment.
  if (!tag.empty() && push) {
    auto pushing = MakeCommand("docker", {"push", tag});
    attachBuildIO(pushing, {});
    TRY(platform::Wrap(runner_.RunCmd(std::move(pushing)).ToResult(), "pushimage docker"));
  }
  return platform::Ok();
}

platform::Result<std::string> Docker::CGroupDriver() {
  TRY(command::RunResult rr,
      runner_.RunCmd(MakeCommand("docker", {"info", "--format", "{{.CgroupDriver}}"})).ToResult());
  return firstLine(rr.Stdout);
}

// Returns a command line without running it, which is why the id is shell-quoted. A length of zero
// or less leaves out --tail, so the whole log is shown.
std::string Docker::ContainerLogCmd(const std::string& id, int length, bool follow) {
  if (UseCRI()) return criContainerLogCmd(runner_, id, length, follow);
  std::string cmd = "docker logs ";
  if (length > 0) cmd += fmt::format("--tail {} ", length);
  if (follow) cmd += "--follow ";
  return cmd + platform::shell::Quote(id);
}

platform::Status Docker::Disable() {
  platform::log::Info("disabling cri-docker service (if available) ...");
  // Sockets are stopped before their services, because a socket that is still listening could
  // start the service again on the next connection. cri-docker may not be installed, so none of
  // its four steps can fail the call.
  if (auto st = init_->ForceStop("cri-docker.socket"); !st) {
    platform::log::Warning("Failed to stop socket {} (might be ok): {}",
                           platform::text::Quote("cri-docker.socket"), st.error().Text());
  }
  if (auto st = init_->ForceStop("cri-docker.service"); !st) {
    platform::log::Warning("Failed to stop service {} (might be ok): {}",
                           platform::text::Quote("cri-docker.service"), st.error().Text());
  }
  if (auto st = init_->Disable("cri-docker.socket"); !st) {
    platform::log::Warning("Failed to disable socket {} (might be ok): {}",
                           platform::text::Quote("cri-docker.socket"), st.error().Text());
  }
  if (auto st = init_->Mask("cri-docker.service"); !st) {
    platform::log::Warning("Failed to mask service {} (might be ok): {}",
                           platform::text::Quote("cri-docker.service"), st.error().Text());
  }
  platform::log::Info("disabling docker service ...");
  if (auto st = init_->ForceStop("docker.socket"); !st) {
    LogStructured("Failed to stop", st.error(), "socket", "docker.socket");
  }
  if (auto st = init_->ForceStop("docker.service"); !st) {
    LogStructured("Failed to stop", st.error(), "service", "docker.service");
    // An engine that would not stop makes the remaining steps pointless: docker.socket is not
    // disabled and docker.service is not masked.
    return st;
  }
  if (auto st = init_->Disable("docker.socket"); !st) {
    LogStructured("Failed to disable", st.error(), "socket", "docker.socket");
  }
  // Masking keeps other units and manual starts from bringing the engine back until Enable unmasks
  // it. A failure here is also returned.
  return init_->Mask("docker.service");
}

bool Docker::ImageExists(const std::string& name, const std::string& sha) {
  auto out =
      runner_.RunCmd(MakeCommand("docker", {"image", "inspect", "--format", "{{.Id}}", name}));
  // A missing image and a command that failed for another reason both count as absent.
  if (out.error) return false;
  if (sha.empty()) return true;
  // A substring search, so the hash matches with or without the "sha256:" that docker prints
  // before it.
  return out.value.Output().find(sha) != std::string::npos;
}

platform::Status Docker::KillContainers(const std::vector<std::string>& ids) {
  if (UseCRI()) return killCRIContainers(runner_, ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Killing containers: {}", platform::text::List(ids));
  // This removes the containers as well as killing them.
  std::vector<std::string> args = {"rm", "-f"};
  args.insert(args.end(), ids.begin(), ids.end());
  TRY(runTool(runner_, kDocker, std::move(args), "killing containers docker"));
  return platform::Ok();
}

std::map<std::string, std::string> Docker::KubeletOptions() {
  if (UseCRI()) return kubeletCRIOptions(*this, settings_.KubernetesVersion);
  return {{"container-runtime", "docker"}};
}

platform::Result<std::vector<std::string>> Docker::ListContainers(
    const ListContainersOptions& opts) {
  if (UseCRI()) return listCRIContainers(runner_, "", opts);
  TRY(checkListOptions(opts));
  // A present but empty list selects no namespace, so the answer is known without running docker.
  // An absent list means no namespace filter.
  if (opts.Namespaces && opts.Namespaces->empty()) return std::vector<std::string>();

  std::vector<std::string> args = {"ps"};
  switch (opts.State) {
    case ContainerState::All:
      args.push_back("-a");
      break;
    case ContainerState::Running:
      // A bare `docker ps` also shows paused containers, so running ones need a filter of their
      // own.
      args.insert(args.end(), {"--filter", "status=running"});
      break;
    case ContainerState::Paused:
      args.insert(args.end(), {"--filter", "status=paused"});
      break;
  }
  // The kubelet names a pod's containers k8s_<container>_<pod>_<namespace>_...,
  // and neither a container's nor a pod's name holds "_". The engine's name
  // filter is an unanchored regular expression over the name (which it may
  // see with a leading "/"), so the namespaces are matched in the fourth
  // field alone: a pod named "kube-system" in another namespace is not one
  // of them.
  std::string filter = "k8s_" + opts.Name;
  if (opts.Namespaces) {
    // Name "etcd" with namespaces kube-system and default gives
    // `^/?k8s_etcd[^_]*_[^_]+_(kube-system|default)_`. The `[^_]*` after the name makes it a
    // prefix of the container's name, and an empty name matches any container of the kubelet.
    filter = fmt::format("^/?{}[^_]*_[^_]+_({})_", filter, fmt::join(*opts.Namespaces, "|"));
  }
  // Docker requires filters of different kinds to hold together, so this narrows the state filter
  // above.
  args.push_back(fmt::format("--filter=name={}", filter));
  args.push_back("--format={{.ID}}");

  TRY(command::RunResult rr, runTool(runner_, kDocker, std::move(args), "docker"));
  return nonEmptyLines(rr.Stdout);
}

// The options are ignored. Docker prints one JSON object per line, not an array, so each line is
// parsed by itself, and one bad line fails the whole listing.
platform::Result<std::vector<ListImage>> Docker::ListImages(const ListImagesOptions&) {
  TRY(command::RunResult rr,
      runTool(runner_, kDocker, {"images", "--no-trunc", "--format", "{{json .}}"},
              "docker images"));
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
        // A missing or null key reads as empty text, while a value of another type throws and is
        // caught below. An empty Size is still an error, because parseHumanSize refuses it.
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
    // Docker prints a line for each tag, so an image with two tags appears as two entries with the
    // same ID and one tag each.
    img.RepoTags = {
        addRegistryPreix(fmt::format("{}:{}", listed.Repository, listed.Tag), kDefaultRegistry)};
    // The byte count is returned as decimal text, and is only as precise as docker's rounded size:
    // "1.5MB" becomes "1500000".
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
  TRY(platform::Wrap(runner_.RunCmd(MakeCommand("/bin/bash", {"-c", script})).ToResult(),
                     "loadimage docker"));
  return platform::Ok();
}

platform::Status Docker::PauseContainers(const std::vector<std::string>& ids) {
  if (UseCRI()) return pauseCRIContainers(runner_, "", ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Pausing containers: {}", platform::text::List(ids));
  return RunOnIds(runner_, "pause", ids, "docker");
}

platform::Status Docker::PullImage(const std::string& name) {
  platform::log::Info("Pulling image: {}", name);
  if (UseCRI()) return pullCRIImage(runner_, name);
  TRY(runTool(runner_, kDocker, {"pull", name}, "pull image docker"));
  return platform::Ok();
}

platform::Status Docker::PushImage(const std::string& name) {
  platform::log::Info("Pushing image: {}", name);
  // Pushing goes through docker in CRI mode too, unlike pulling and removing.
  TRY(runTool(runner_, kDocker, {"push", name}, "push image docker"));
  return platform::Ok();
}

platform::Status Docker::RemoveImage(const std::string& name) {
  platform::log::Info("Removing image: {}", name);
  if (UseCRI()) return removeCRIImage(runner_, name);
  TRY(runTool(runner_, kDocker, {"rmi", name}, "remove image docker"));
  return platform::Ok();
}

platform::Status Docker::SaveImage(const std::string& name, const std::string& dest) {
  platform::log::Info("Saving image {}: {}", name, dest);
  // pipefail: a failed save must not pass for a written archive.
  std::string script = fmt::format("set -o pipefail; docker save {} | sudo tee {} >/dev/null",
                                   platform::shell::Quote(name), platform::shell::Quote(dest));
  TRY(platform::Wrap(runner_.RunCmd(MakeCommand("/bin/bash", {"-c", script})).ToResult(),
                     "saveimage docker"));
  return platform::Ok();
}

std::string Docker::SocketPath() const {
  // Never empty, so Enable can pass it to populateCRIConfig in either mode.
  return settings_.Socket.empty() ? "/var/run/dockershim.sock" : settings_.Socket;
}

platform::Status Docker::StopContainers(const std::vector<std::string>& ids) {
  if (UseCRI()) return stopCRIContainers(runner_, ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Stopping containers: {}", platform::text::List(ids));
  return RunOnIds(runner_, "stop", ids, "docker");
}

std::string Docker::SystemLogCmd(int length) const {
  // Naming both units merges their entries into one log, and -n limits the merged total.
  return fmt::format("sudo journalctl -u docker -u cri-docker -n {}", length);
}

platform::Status Docker::TagImage(const std::string& source, const std::string& target) {
  platform::log::Info("Tagging image {}: {}", source, target);
  TRY(runTool(runner_, kDocker, {"tag", source, target}, "tag image docker"));
  return platform::Ok();
}

platform::Status Docker::UnpauseContainers(const std::vector<std::string>& ids) {
  if (UseCRI()) return unpauseCRIContainers(runner_, "", ids);
  if (ids.empty()) return platform::Ok();
  platform::log::Info("Unpausing containers: {}", platform::text::List(ids));
  return RunOnIds(runner_, "unpause", ids, "docker");
}

platform::Result<std::string> Docker::Version() {
  // Asks for the server's version, which can differ from that of the docker client.
  TRY(command::RunResult rr,
      runner_.RunCmd(MakeCommand("docker", {"version", "--format", "{{.Server.Version}}"}))
          .ToResult());
  return firstLine(rr.Stdout);
}

platform::Status Docker::Restart() {
  (void)init_->ResetFailed("docker");
  // Under systemd, the reset before this clears the unit's failure state and start counter, which
  // could otherwise make it refuse the restart.
  return init_->Restart("docker");
}

platform::Status Docker::restartServiceWithExpoRetry(const std::string& svc) {
  (void)init_->ResetFailed(svc);
  (void)init_->Restart(svc);
  // The results of the restarts are ignored, since only Active decides success. Each miss restarts
  // the unit before returning an error, so the back-off gives it time to come up before the next
  // check.
  return util::retry::Expo(
      [&]() -> platform::Status {
        if (init_->Active(svc)) return platform::Ok();
        (void)init_->ResetFailed(svc);
        (void)init_->Restart(svc);
        return platform::Errorf("{} not running", svc);
      },
      std::chrono::seconds(1), std::chrono::seconds(60), 5);
}

platform::Status Docker::Enable(bool disOthers, const std::string& cgroupDriver,
                                bool inUserNamespace) {
  // Checked first, so an unsuitable kernel is reported before anything on the machine changes.
  if (inUserNamespace) TRY(checkRootlessKernel(runner_));
  if (disOthers) {
    if (auto st = disableOthers(*this, runner_); !st) {
      // Another runtime that stays active does not keep Docker from being enabled.
      platform::log::Warning("disableOthers: {}", st.error().Text());
    }
  }
  TRY(populateCRIConfig(runner_, SocketPath()));
  TRY(generateCRIDockerdConfig(runner_, settings_.ImageRepository, settings_.KubernetesVersion,
                               settings_.NetworkPlugin));
  // An earlier Disable may have left the unit masked, and a masked unit cannot be started.
  TRY(init_->Unmask("docker.service"));
  if (auto st = init_->Enable("docker.socket"); !st) {
    // Not fatal, because docker.service is restarted directly below.
    LogStructured("Failed to enable", st.error(), "service", "docker.socket");
  }
  // Must come before the restart, since the engine reads its daemon.json when it starts.
  TRY(configureDocker(cgroupDriver));
  TRY(restartServiceWithExpoRetry("docker"));
  // Set only when New chose the cri-dockerd socket itself. With a caller's own socket, such as
  // "/run/my.sock", the cri-docker units are left alone.
  if (!settings_.CRIService.empty()) {
    // Both units are stopped before the socket is restarted, because systemd will not start a
    // socket whose service is already running.
    if (init_->Active("cri-docker.socket")) (void)init_->Stop("cri-docker.socket");
    if (init_->Active("cri-docker.service")) (void)init_->Stop("cri-docker.service");
    TRY(init_->Unmask(settings_.CRIService));
    TRY(init_->Enable(settings_.CRIService));
    TRY(init_->Restart(settings_.CRIService));
    TRY(restartServiceWithExpoRetry("cri-docker.service"));
  }
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
