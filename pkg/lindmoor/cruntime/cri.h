// The routines that the CRI runtimes share (containerd, CRI-O, and Docker
// behind cri-dockerd): crictl lists the Kubernetes containers, runc reports
// their states and pauses or resumes them one at a time. `root` is runc's
// state directory; empty leaves runc at its default.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// Runs crictl's listing of candidate containers (every state, identifiers
// only). With namespaces, one listing per namespace runs in one privileged
// shell, which sudo lets see "$"; the name and namespaces are therefore
// checked with checkListOptions before any command runs, with namespaces or
// without, as crictl's name filter is a regular expression. An empty
// namespace list runs nothing and gives an empty result.
platform::Outcome<command::RunResult> crictlList(CommandRunner& r, const std::string& root,
                                                 const ListContainersOptions& opts);

// The identifiers of the containers that match `opts`: crictl's candidates,
// kept only when runc lists them in the wanted state.
platform::Result<std::vector<std::string>> listCRIContainers(CommandRunner& r,
                                                             const std::string& root,
                                                             const ListContainersOptions& opts);

// One runc command per identifier, in order; the first failure ends the
// batch, leaving the containers before it as they now are.
platform::Status pauseCRIContainers(CommandRunner& r, const std::string& root,
                                    const std::vector<std::string>& ids);
platform::Status unpauseCRIContainers(CommandRunner& r, const std::string& root,
                                      const std::vector<std::string>& ids);

// Remove by force, or stop with crictl's 10-second time-out, every listed
// container in one crictl command; an empty list runs nothing.
platform::Status killCRIContainers(CommandRunner& r, const std::vector<std::string>& ids);
platform::Status stopCRIContainers(CommandRunner& r, const std::vector<std::string>& ids);

// Where crictl is on the machine; "crictl" when the look-up fails.
std::string getCrictlPath(CommandRunner& r);

platform::Status pullCRIImage(CommandRunner& r, const std::string& name);
// Tries the name as given, then with the default registry, then with
// localhost in front; fails only when all three do, with the first error.
platform::Status removeCRIImage(CommandRunner& r, const std::string& name);

// Writes /etc/crictl.yaml, which points crictl at `socket`.
platform::Status populateCRIConfig(CommandRunner& r, const std::string& socket);

// crictl's information about the runtime: one JSON object.
platform::Result<nlohmann::json> getCRIInfo(CommandRunner& r);

platform::Result<std::vector<ListImage>> listCRIImages(CommandRunner& r);
// crictl's JSON image listing as the images it names, in its order.
platform::Result<std::vector<ListImage>> decodeCrictlImages(const std::string& text);

// The shell command line that prints a container's log; runs only the
// look-up of crictl.
std::string criContainerLogCmd(CommandRunner& r, const std::string& id, int length, bool follow);

// The image name as crictl lists its tag: the default registry in front of
// a name that names no registry.
std::string addRepoTagToImageName(const std::string& name);

// The kubelet options that point the kubelet at `m`'s CRI socket.
std::map<std::string, std::string> kubeletCRIOptions(const Manager& m,
                                                     const platform::semver::Version& kubernetes);

// From Kubernetes 1.24.0 on, the network plug-ins' directory /opt/cni/bin
// must exist on this machine.
inline constexpr const char* kCNIPluginDir = "/opt/cni/bin";
platform::Status checkCNIPlugins(const platform::semver::Version& kubernetes);

}  // namespace lindmoor::cruntime
