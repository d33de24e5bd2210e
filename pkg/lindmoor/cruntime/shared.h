// Routines that more than one runtime manager uses: stopping the other
// runtimes, the kernel version test, IP forwarding, image names with their
// registry, the check of a listing's filters, and the test whether the
// Docker unit binds itself to containerd.
#pragma once

#include <string>
#include <string_view>

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// The registry that the runtimes put in front of an image name that names
// none.
inline constexpr std::string_view kDefaultRegistry = "docker.io";

// Stops every runtime of the machine other than `me`. Docker leaves inactive
// runtimes alone and keeps a containerd that it is bound to.
platform::Status disableOthers(const Manager& me, CommandRunner& r);

// None when the machine's kernel is at least major.minor, else an error
// whose detail is ErrServiceVersion for the service "kernel".
platform::Status CheckKernelCompatibility(CommandRunner& r, int major, int minor);

// What every runtime needs of the kernel to run in a user namespace: 5.11
// ("kernel >= 5.11 is required for rootless mode: ..."), and 5.13, whose
// absence is only a warning.
platform::Status checkRootlessKernel(CommandRunner& r);

// Removes the tool's old network configuration directory /etc/cni/net.lm;
// a failure is only a warning.
void removeOldCNIConfig(CommandRunner& r);

// Loads the bridge netfilter module when its setting is missing (only
// logged) and switches IPv4 forwarding on.
platform::Status enableIPForwarding(CommandRunner& r);

// `name` with `prefix` in front as its registry, "library/" added for a
// name of one element; a name that already names a registry (its first
// element holds "." or ":" or is localhost) is returned unchanged.
std::string addRegistryPreix(std::string_view name, std::string_view prefix);

// Whether the first element of `name` names a registry.
bool namesRegistry(std::string_view name);

// Refuses, before any command runs, a listing whose container name or
// namespaces are not Kubernetes names (DNS labels: at most 63 lower-case
// letters, digits and "-", beginning and ending with a letter or digit).
// They land in docker's and crictl's name filters, which are regular
// expressions, and in crictl's per-namespace shell command: a label holds
// nothing that either reads as more than the name.
platform::Status checkListOptions(const ListContainersOptions& opts);

// Whether the Docker service unit holds a "BindsTo=containerd" line; a
// failed look is false.
bool dockerBoundToContainerd(CommandRunner& r);

}  // namespace lindmoor::cruntime
