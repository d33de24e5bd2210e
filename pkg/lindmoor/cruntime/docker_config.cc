/*
 * Builds two files and copies them to the machine through a command runner: Docker's daemon.json
 * and a systemd drop-in for cri-dockerd. For the first, configureDocker turns the GPU setting into
 * an add-on row to enable, then has the same setting and the cgroup driver encoded as JSON. For
 * the second, generateCRIDockerdConfig looks up the binary, renders the start command from checked
 * values, makes the directory and copies the text. Neither restarts a service, so the caller has
 * to do that before the new settings count.
 */
#include "pkg/lindmoor/cruntime/docker_config.h"

#include <nlohmann/json.hpp>

#include "pkg/lindmoor/assets/addons.h"
#include "pkg/lindmoor/assets/memory_asset.h"
#include "pkg/lindmoor/cruntime/docker.h"
#include "pkg/lindmoor/cruntime/pause_image.h"
#include "platform/log/log.h"
#include "platform/process/command.h"
#include "platform/text/quote.h"
#include "platform/tmpl/template.h"

namespace lindmoor::cruntime {
namespace {

constexpr const char* kCRIDockerDropInDir = "/etc/systemd/system/cri-docker.service.d";

// Rendered over the values, as a plain-text template; it ends without a
// line end.
constexpr std::string_view kCRIDockerServiceConf =
    "[Service]\n"
    "ExecStart=\n"
    "ExecStart={{.ExecPath}} --container-runtime-endpoint fd:// "
    "--pod-infra-container-image={{.PauseImage}} --network-plugin={{.NetworkPlugin}}"
    "{{.ExtraArguments}}";

// Bytes are read as unsigned: where char is signed, the bytes of non-ASCII UTF-8 text would be
// negative, fall below 0x20 and be taken for control characters.
bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

GPUChoice gpuChoice(const std::string& gpus) {
  if (gpus == "all" || gpus == "nvidia" || gpus == kNvidiaDomainGPUs) return GPUChoice::kNvidia;
  if (gpus == "amd") return GPUChoice::kAmd;
  return GPUChoice::kNone;
}

platform::Result<std::string> encodeDockerDaemonConfig(const dockerDaemonConfig& config) {
  // ordered_json keeps the order of insertion, so the order of these assignments is the order in
  // the file; plain json would sort the keys.
  nlohmann::ordered_json j;
  j["exec-opts"] = config.ExecOpts;
  j["log-driver"] = config.LogDriver;
  j["log-opts"] = {{"max-size", config.LogOpts.MaxSize}};
  j["storage-driver"] = config.StorageDriver;
  if (!config.DefaultRuntime.empty()) j["default-runtime"] = config.DefaultRuntime;
  if (config.Runtimes) {
    j["runtimes"] = {
        {"nvidia", {{"path", config.Runtimes->Nvidia.Path}, {"runtimeArgs", nullptr}}}};
  }
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    // Invalid UTF-8 in one of the texts.
    return platform::Error(e.what());
  }
}

platform::Result<std::string> dockerDaemonJSON(const std::string& cgroupDriver,
                                               const std::string& gpus) {
  dockerDaemonConfig config{.ExecOpts = {"native.cgroupdriver=" + cgroupDriver},
                            .LogDriver = "json-file",
                            .LogOpts = {.MaxSize = "100m"},
                            .StorageDriver = "overlay2",
                            .DefaultRuntime = "",
                            .Runtimes = std::nullopt};
  if (gpuChoice(gpus) == GPUChoice::kNvidia) {
    config.DefaultRuntime = "nvidia";
    config.Runtimes = dockerDaemonRuntimes{.Nvidia = {.Path = "/usr/bin/nvidia-container-runtime"}};
  }
  return encodeDockerDaemonConfig(config);
}

platform::Status Docker::configureDocker(const std::string& cgroupDriver) {
  // Checked first, since the encoder would accept "native.cgroupdriver=" with nothing behind it.
  if (cgroupDriver.empty()) {
    return platform::Error("unable to configure docker to use unknown cgroup driver");
  }
  platform::log::Info("configuring docker to use {} as cgroup driver...",
                      platform::text::Quote(cgroupDriver));
  // The engine's GPU runtime is of use only with the matching device plug-in
  // deployed, so the choice switches that add-on on.
  const char* plugin = nullptr;
  switch (gpuChoice(settings_.GPUs)) {
    case GPUChoice::kNvidia:
      plugin = "nvidia-device-plugin";
      break;
    case GPUChoice::kAmd:
      plugin = "amd-gpu-device-plugin";
      break;
    case GPUChoice::kNone:
      break;
  }
  if (plugin != nullptr) {
    // The table is shared by the process, so a row switched on here stays on after this call.
    auto row = assets::Addons().find(plugin);
    if (row == assets::Addons().end()) return platform::Errorf("no add-on named {}", plugin);
    row->second.EnableByDefault();
  }
  TRY(std::string json, dockerDaemonJSON(cgroupDriver, settings_.GPUs));
  assets::MemoryAsset asset =
      assets::NewMemoryAsset(std::move(json), "/etc/docker", "daemon.json", "0644");
  return runner_.Copy(asset);
}

std::string getCriDockerdPath(CommandRunner& r) {
  auto out = r.RunCmd(platform::process::MakeCommand("which", {"cri-dockerd"}));
  if (out.error) return "/usr/bin/cri-dockerd";
  std::string path = out.value.Stdout;
  // Only one line end goes. A path that still holds another, or a blank, is refused later by
  // criDockerdDropIn.
  if (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

platform::Result<std::string> criDockerdDropIn(const std::string& execPath,
                                               const std::string& pauseImage,
                                               const std::string& networkPlugin) {
  // A line end would add lines to the unit; a blank would split the start
  // command at another place.
  if (HasControl(execPath) || execPath.find(' ') != std::string::npos) {
    return platform::Errorf("refusing cri-dockerd path {}", platform::text::Quote(execPath));
  }
  TRY(refuseUnsafe("pause image", pauseImage));
  std::string plugin = networkPlugin.empty() ? "cni" : networkPlugin;
  TRY(refuseUnsafe("network plug-in", plugin));
  // The template's empty ExecStart= clears the main unit's start command. Without it systemd would
  // take the next ExecStart as a second command, which it refuses for a service that isn't
  // oneshot.
  auto t = platform::tmpl::Template::Parse("criDockerServiceConfTemplate", kCRIDockerServiceConf);
  if (!t) return platform::Error::Wrap("failed to execute template", t.error());
  // The extra arguments bring their own leading blank, because the template puts them directly
  // behind the plug-in name.
  auto text = t->Execute(nlohmann::json{{"ExecPath", execPath},
                                        {"PauseImage", pauseImage},
                                        {"NetworkPlugin", plugin},
                                        {"ExtraArguments", " --hairpin-mode=hairpin-veth"}});
  if (!text) return platform::Error::Wrap("failed to execute template", text.error());
  return std::move(*text);
}

platform::Status generateCRIDockerdConfig(CommandRunner& r, const std::string& imageRepository,
                                          const platform::semver::Version& kubernetes,
                                          const std::string& networkPlugin) {
  // The outside values are checked before the first command runs.
  TRY(std::string pause, pauseImage(kubernetes, imageRepository));
  // criDockerdDropIn checks the name again, but its argument getCriDockerdPath runs "which" before
  // that check is reached.
  TRY(refuseUnsafe("network plug-in", networkPlugin.empty() ? "cni" : networkPlugin));
  TRY(std::string text, criDockerdDropIn(getCriDockerdPath(r), pause, networkPlugin));
  // With -p, a directory that is already there is no error, so the drop-in can be written again on
  // a later enable.
  TRY(platform::Wrap(
      r.RunCmd(platform::process::MakeCommand("sudo", {"mkdir", "-p", kCRIDockerDropInDir}))
          .ToResult(),
      "failed to create directory"));
  assets::MemoryAsset asset =
      assets::NewMemoryAsset(std::move(text), kCRIDockerDropInDir, "10-cni.conf", "0644");
  if (auto st = r.Copy(asset); !st)
    return platform::Error::Wrap("failed to copy template", st.error());
  return platform::Ok();
}

}  // namespace lindmoor::cruntime
