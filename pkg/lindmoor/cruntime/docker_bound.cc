/*
 * Asks systemctl for the text of docker.service and searches it for a line that starts with
 * BindsTo=containerd.
 */
#include "pkg/lindmoor/cruntime/docker_bound.h"

#include "platform/log/log.h"
#include "platform/process/command.h"

namespace lindmoor::cruntime {

bool dockerBoundToContainerd(CommandRunner& r) {
  auto out =
      r.RunCmd(platform::process::MakeCommand("sudo", {"systemctl", "cat", "docker.service"}));
  if (out.error) {
    platform::log::Warning("unable to check if docker is bound to containerd");
    return false;
  }
  // The leading line end keeps a commented-out "#BindsTo=containerd" from matching.
  return out.value.Stdout.find("\nBindsTo=containerd") != std::string::npos;
}

}  // namespace lindmoor::cruntime
