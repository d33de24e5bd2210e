// The network configuration that older releases of the tool left on the
// machine, which the runtimes' configuration writers clear away.
#pragma once

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// Removes the tool's old network configuration directory /etc/cni/net.lm;
// a failure is only a warning.
void removeOldCNIConfig(CommandRunner& r);

}  // namespace lindmoor::cruntime
