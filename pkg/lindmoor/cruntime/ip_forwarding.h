// IPv4 forwarding and bridge netfilter, which the CRI runtimes need for pod
// traffic.
#pragma once

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// Loads the bridge netfilter module when its setting is missing (only
// logged) and switches IPv4 forwarding on.
platform::Status enableIPForwarding(CommandRunner& r);

}  // namespace lindmoor::cruntime
