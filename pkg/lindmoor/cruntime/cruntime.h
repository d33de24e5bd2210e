// The container runtimes that a cluster node can run (the Docker engine,
// containerd and CRI-O) behind one interface, Manager, built by New from the
// runtime's name. Every runtime action is a command line handed to a runner;
// a manager opens no runtime socket itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pkg/lindmoor/command/runner.h"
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

// A container runtime. Used by one thread at a time; keeps no state between
// operations.
class Manager {
 public:
  virtual ~Manager() = default;

  // "Docker", "containerd" or "CRI-O".
  virtual std::string Name() const = 0;
  // The identifiers of the Kubernetes pods' containers that match all of the
  // filters, in the order the runtime's tool printed them, without empty
  // entries or duplicates. No match: an empty list.
  virtual platform::Result<std::vector<std::string>> ListContainers(
      const ListContainersOptions& opts) = 0;
  // Freezes, or thaws, the listed containers. An empty list runs nothing.
  virtual platform::Status PauseContainers(const std::vector<std::string>& ids) = 0;
  virtual platform::Status UnpauseContainers(const std::vector<std::string>& ids) = 0;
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
