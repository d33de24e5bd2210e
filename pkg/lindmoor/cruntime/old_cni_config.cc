/*
 * Runs one `rm -rf` through the runner; with -f a missing directory counts as success, so it gives
 * no warning.
 */
#include "pkg/lindmoor/cruntime/old_cni_config.h"

#include "platform/log/log.h"
#include "platform/process/command.h"

namespace lindmoor::cruntime {

void removeOldCNIConfig(CommandRunner& r) {
  auto out = r.RunCmd(platform::process::MakeCommand("sh", {"-c", "sudo rm -rf /etc/cni/net.lm"}));
  if (out.error) {
    platform::log::Warning("unable to remove /etc/cni/net.lm directory: {}", out.error->Text());
  }
}

}  // namespace lindmoor::cruntime
