// CRI-O's configuration as the manager edits it when it enables the
// runtime: in-place edits of its drop-in /etc/crio/crio.conf.d/02-crio.conf,
// and the service drop-in that runs crio inside a user namespace.
#pragma once

#include <string>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/sysinit/sysinit.h"

namespace lindmoor::cruntime {

// Edits the drop-in for the pause image, the cgroup driver (empty: systemd)
// and, from Kubernetes 1.22.0 on, unprivileged ports. The first failing edit
// ends it, leaving the edits before it in place.
platform::Status generateCRIOConfig(CommandRunner& r, const std::string& imageRepository,
                                    const platform::semver::Version& kubernetes,
                                    const std::string& cgroupDriver);

// Writes the rootless service drop-in, reloads crio and restarts it when it
// runs.
platform::Status enableRootless(CommandRunner& r, sysinit::Manager& init);

}  // namespace lindmoor::cruntime
