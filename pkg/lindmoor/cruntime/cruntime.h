// The container runtimes that a cluster node can run (the Docker engine,
// containerd and CRI-O) behind one interface, Manager, built by New from the
// runtime's name. Every runtime action is a command line handed to a runner;
// a manager opens no runtime socket itself.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/lindmoor/command/runner.h"
#include "pkg/lindmoor/config/cluster_config.h"
#include "pkg/lindmoor/style/style.h"
#include "platform/errors/error.h"
#include "platform/semver/semver.h"

namespace lindmoor::cruntime {

// The runner of the runtime managers: all seven operations of a runner.
using CommandRunner = command::Runner;

enum class ContainerState { All = 0, Running = 1, Paused = 2 };

// "all", "running" or "paused".
std::string_view String(ContainerState state);

// The filter of ListContainers.
struct ListContainersOptions {
  ContainerState State = ContainerState::All;
  // Empty: any name.
  std::string Name;
  // Absent: every namespace. Present: exactly the namespaces named, so an
  // empty list matches no container.
  std::optional<std::vector<std::string>> Namespaces;
};

// The input of New.
struct Config {
  // "docker" or empty (Docker), "containerd", "crio" or "cri-o"; matched
  // exactly.
  std::string Type;
  // The CRI socket the caller wants; empty for the runtime's default.
  std::string Socket;
  // Runs every command of the manager; not owned, must outlive it.
  CommandRunner* Runner = nullptr;
  // The network plug-in name (Docker only).
  std::string NetworkPlugin;
  // The registry mirror of the pause image; empty for the default registry.
  std::string ImageRepository;
  // The cluster's Kubernetes version; 0.0.0 when not given.
  platform::semver::Version KubernetesVersion;
  // Registries reached without certificate checks (containerd only).
  std::vector<std::string> InsecureRegistry;
  // The GPU choice (Docker only).
  std::string GPUs;
};

// One image as a runtime lists it.
struct ListImage {
  std::string ID;
  std::vector<std::string> RepoDigests;
  std::vector<std::string> RepoTags;
  std::string Size;
};

// The image as the tool's listings write it, under the keys "id",
// "repoDigests", "repoTags" and "size", in that order.
void to_json(nlohmann::ordered_json& j, const ListImage& image);

// The options of ListImages; none yet.
struct ListImagesOptions {};

// A container runtime. Used by one thread at a time; keeps no state between
// operations. The operations in the order every implementation lists them.
class Manager {
 public:
  virtual ~Manager() = default;

  // Whether the runtime's service runs.
  virtual bool Active() = 0;
  // None when the runtime's programs are installed and, from Kubernetes
  // 1.24.0 on, the network plug-in directory exists.
  virtual platform::Status Available() = 0;
  // Builds the image of the context `src` with the build file `file` (empty:
  // the tool's default), names it `tag` and pushes it when `push` is set and
  // a tag given. `env` entries (NAME=value) are added to this program's
  // environment for the build; each of `opts` goes to the tool after "--".
  virtual platform::Status BuildImage(const std::string& src, const std::string& file,
                                      const std::string& tag, bool push,
                                      const std::vector<std::string>& env,
                                      const std::vector<std::string>& opts) = 0;
  // "systemd" or "cgroupfs".
  virtual platform::Result<std::string> CGroupDriver() = 0;
  // A shell command line that prints the container's log: its last `length`
  // lines when length > 0, following new lines when `follow` is set.
  virtual std::string ContainerLogCmd(const std::string& id, int length, bool follow) = 0;
  // Force-stops the runtime's service.
  virtual platform::Status Disable() = 0;
  // Configures the runtime for `cgroupDriver` (and, with inUserNamespace,
  // for a user namespace, which needs kernel 5.11), writes the crictl
  // configuration for its socket and (re)starts it; with disOthers, first
  // stops the other runtimes, whose failure is only logged.
  virtual platform::Status Enable(bool disOthers, const std::string& cgroupDriver,
                                  bool inUserNamespace) = 0;
  // True when the runtime holds the image `name` and, when `sha` is not
  // empty, its answer about the image shows `sha`. Never fails.
  virtual bool ImageExists(const std::string& name, const std::string& sha) = 0;
  // True when the runtime holds every one of the image references (also for
  // none). Never fails: a failed listing is false.
  virtual bool ImagesPreloaded(const std::vector<std::string>& images) = 0;
  // Removes the containers by force; an empty list runs nothing.
  virtual platform::Status KillContainers(const std::vector<std::string>& ids) = 0;
  // The kubelet options (name without dashes to value) that point the
  // kubelet at this runtime.
  virtual std::map<std::string, std::string> KubeletOptions() = 0;
  // The identifiers of the Kubernetes pods' containers that match all of the
  // filters, in the order the runtime's tool printed them, without empty
  // entries or duplicates. No match: an empty list.
  virtual platform::Result<std::vector<std::string>> ListContainers(
      const ListContainersOptions& opts) = 0;
  virtual platform::Result<std::vector<ListImage>> ListImages(const ListImagesOptions& opts) = 0;
  // Imports the image archive at `path` on the machine.
  virtual platform::Status LoadImage(const std::string& path) = 0;
  // "Docker", "containerd" or "CRI-O".
  virtual std::string Name() const = 0;
  // Freezes, or thaws, the listed containers. An empty list runs nothing.
  virtual platform::Status PauseContainers(const std::vector<std::string>& ids) = 0;
  // When a preload archive exists for the cluster's Kubernetes version,
  // runtime and driver and the runtime lacks some of the version's images:
  // copies the archive to the machine, unpacks it under /var, removes it and
  // restarts the runtime where it needs it. Otherwise does nothing.
  virtual platform::Status Preload(const config::ClusterConfig& cc) = 0;
  virtual platform::Status PullImage(const std::string& name) = 0;
  virtual platform::Status PushImage(const std::string& name) = 0;
  virtual platform::Status RemoveImage(const std::string& name) = 0;
  // Writes the image to an archive at `dest` on the machine.
  virtual platform::Status SaveImage(const std::string& name, const std::string& dest) = 0;
  // The CRI socket: the configured one, else the runtime's default.
  virtual std::string SocketPath() const = 0;
  // Stops the containers; an empty list runs nothing.
  virtual platform::Status StopContainers(const std::vector<std::string>& ids) = 0;
  virtual style::Enum Style() const = 0;
  // A shell command line that prints the last `length` lines of the
  // runtime service's journal.
  virtual std::string SystemLogCmd(int length) const = 0;
  // Gives the image `source` the further name `target`.
  virtual platform::Status TagImage(const std::string& source, const std::string& target) = 0;
  virtual platform::Status UnpauseContainers(const std::vector<std::string>& ids) = 0;
  // The runtime's version as its own tool reports it.
  virtual platform::Result<std::string> Version() = 0;
};

// Builds the manager for `config.Type`. Builds the machine's service manager
// first, whatever the name, so the service manager's probe runs also when the
// name is then refused ("unknown runtime type: %q"). Runs no other command.
platform::Result<std::unique_ptr<Manager>> New(const Config& config);

// The detail of an error for a program version below the one required.
struct ErrServiceVersion {
  std::string Service;
  std::string Installed;
  std::string Required;

  // "service %q version is %v. Required: %v".
  std::string Text() const;
};
platform::Error NewErrServiceVersion(std::string service, std::string required,
                                     std::string installed);

// The detail of an error for a program that the machine image lacks; the
// error's text is the program's name alone.
struct ErrISOFeature {
  std::string missing;
};
platform::Error NewErrISOFeature(std::string missing);

// "container runtime is not running". Made by Init; kept for callers that
// compare with Error::Is on its text.
const platform::Error& ErrContainerRuntimeNotRunning();

// Makes the package's values: the error above and the oldest containerd
// release that the containerd manager supports. Cannot fail.
void Init();

}  // namespace lindmoor::cruntime

// The options with their field names, as listings log them:
// {State:running Name: Namespaces:[kube-system]}, with absent namespaces
// shown as <nil> so that they read differently from an empty list.
template <>
struct fmt::formatter<lindmoor::cruntime::ListContainersOptions>
    : fmt::formatter<std::string_view> {
  auto format(const lindmoor::cruntime::ListContainersOptions& o, format_context& ctx) const {
    std::string ns = o.Namespaces ? fmt::format("[{}]", fmt::join(*o.Namespaces, " ")) : "<nil>";
    std::string text = fmt::format("{{State:{} Name:{} Namespaces:{}}}",
                                   lindmoor::cruntime::String(o.State), o.Name, ns);
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
