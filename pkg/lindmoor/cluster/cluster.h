// Pausing and unpausing the containers of a cluster on one machine, and
// keeping the kubelet from undoing a pause: a pause disables and stops the
// kubelet, pauses the running containers of the chosen namespaces and leaves
// the "paused" marker; an unpause thaws the paused containers, starts the
// kubelet again (without enabling it) and removes the marker. Each is one
// attempt retried with exponential back-off from 250 ms for at most 2 s.
//
// Namespaces: absent means every namespace; a present list, even an empty
// one, means exactly those named. The marker is touched only when the
// namespaces are absent or include "kube-system".
//
// Called from one thread at a time; blocks for the commands and the waits.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/lindmoor/command/runner.h"
#include "pkg/lindmoor/cruntime/cruntime.h"
#include "platform/errors/error.h"

namespace lindmoor::cluster {

using Namespaces = std::optional<std::vector<std::string>>;

// The identifiers of the containers that the last attempt paused, and, when
// no attempt succeeded, the last attempt's error. Containers that a failed
// attempt paused stay paused.
platform::Outcome<std::vector<std::string>> Pause(cruntime::Manager& cr, command::CmdRunner& r,
                                                  const Namespaces& namespaces);

// The same for the unpause: the identifiers that the last attempt unpaused.
platform::Outcome<std::vector<std::string>> Unpause(cruntime::Manager& cr, command::CmdRunner& r,
                                                    const Namespaces& namespaces);

// Whether any container of the namespaces is paused; one listing, no retry.
platform::Result<bool> CheckIfPaused(cruntime::Manager& cr, const Namespaces& namespaces);

// The start-up setting of the package: the machine library's SSH clients
// are the in-process kind from now on. Called once by main.
void Init();

// For callers that report a failure over HTTP: the status that stands for a
// failure's exit code, and what that status means on a cluster node.
struct ExitCodeToHTTPCode {
  int exit_code;
  int http_code;
};
inline constexpr std::array<ExitCodeToHTTPCode, 1> exitCodeToHTTPCode = {{
    {26, 507},  // insufficient storage on the guest
}};

struct CodeDetail {
  int http_code;
  std::string_view details;
};
inline constexpr std::array<CodeDetail, 1> codeDetails = {{
    {507, "/var is almost out of disk space"},
}};

}  // namespace lindmoor::cluster
