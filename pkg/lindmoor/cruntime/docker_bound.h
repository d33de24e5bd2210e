// Whether the Docker engine's unit binds it to containerd, in which case
// containerd must stay up while Docker runs.
#pragma once

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// Whether the Docker service unit holds a "BindsTo=containerd" line; a
// failed look is false.
bool dockerBoundToContainerd(CommandRunner& r);

}  // namespace lindmoor::cruntime
