// Stopping the machine's other container runtimes before one is enabled, so
// that a single runtime serves the kubelet.
#pragma once

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// Stops every runtime of the machine other than `me`. Docker leaves inactive
// runtimes alone and keeps a containerd that it is bound to.
platform::Status disableOthers(const Manager& me, CommandRunner& r);

}  // namespace lindmoor::cruntime
