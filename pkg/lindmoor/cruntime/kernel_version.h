// The kernel version tests of the runtimes: the machine's kernel against a
// required release, and what running in a user namespace needs of it.
#pragma once

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// None when the machine's kernel is at least major.minor, else an error
// whose detail is ErrServiceVersion for the service "kernel".
platform::Status CheckKernelCompatibility(CommandRunner& r, int major, int minor);

// What every runtime needs of the kernel to run in a user namespace: 5.11
// ("kernel >= 5.11 is required for rootless mode: ..."), and 5.13, whose
// absence is only a warning.
platform::Status checkRootlessKernel(CommandRunner& r);

}  // namespace lindmoor::cruntime
