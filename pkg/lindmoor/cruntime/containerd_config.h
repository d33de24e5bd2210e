// containerd's configuration as the manager edits it when it enables the
// runtime: in-place edits of /etc/containerd/config.toml and one host file
// per insecure registry under /etc/containerd/certs.d.
#pragma once

#include <string>
#include <vector>

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// Where an insecure registry's host file goes and what it says.
struct RegistryHostFile {
  // The registry's directory under /etc/containerd/certs.d, and the file in it.
  std::string Dir;
  std::string Path;
  // The server value: the entry with its scheme, "http://" added when it had none.
  std::string Server;
  std::string Content;
};

// The host file for one insecure registry entry. An address that would lead
// out of /etc/containerd/certs.d (or name it) is refused.
platform::Result<RegistryHostFile> registryHostFile(const std::string& entry);

// Edits config.toml for the pause image of `kubernetes` under
// `imageRepository`, the cgroup driver (empty: systemd), the user namespace
// and the Kubernetes release, and writes the insecure registries' host files.
// The first failing edit ends it, leaving the edits before it in place.
platform::Status generateContainerdConfig(CommandRunner& r, const std::string& imageRepository,
                                          const platform::semver::Version& kubernetes,
                                          const std::string& cgroupDriver,
                                          const std::vector<std::string>& insecureRegistry,
                                          bool inUserNamespace);

}  // namespace lindmoor::cruntime
