// The routines that the CRI runtimes share (containerd, CRI-O, and Docker
// behind cri-dockerd): crictl lists the Kubernetes containers, runc reports
// their states and pauses or resumes them one at a time. `root` is runc's
// state directory; empty leaves runc at its default.
#pragma once

#include <string>
#include <vector>

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// Runs crictl's listing of candidate containers (every state, identifiers
// only). With namespaces, one listing per namespace runs in one privileged
// shell; as sudo lets "$" through there, a name or namespace with anything but
// letters, digits, "-", "_" and "." is refused before any command runs. An
// empty namespace list runs nothing and gives an empty result.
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

}  // namespace lindmoor::cruntime
