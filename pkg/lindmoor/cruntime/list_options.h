// The check of a listing's filters before they reach a runtime's tools.
#pragma once

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// Refuses, before any command runs, a listing whose container name or
// namespaces are not Kubernetes names (DNS labels: at most 63 lower-case
// letters, digits and "-", beginning and ending with a letter or digit).
// They land in docker's and crictl's name filters, which are regular
// expressions, and in crictl's per-namespace shell command: a label holds
// nothing that either reads as more than the name.
platform::Status checkListOptions(const ListContainersOptions& opts);

}  // namespace lindmoor::cruntime
