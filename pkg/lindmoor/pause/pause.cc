#include "pkg/lindmoor/pause/pause.h"

#include "platform/log/log.h"
#include "platform/process/command.h"

namespace lindmoor::pause {

void CreatePausedFile(command::CmdRunner& r) {
  if (!r.RunCmd(platform::process::MakeCommand("touch", {"paused"})).ok()) {
    platform::log::Error("failed to create paused file, apiserver may display incorrect status");
  }
}

void RemovePausedFile(command::CmdRunner& r) {
  if (!r.RunCmd(platform::process::MakeCommand("rm", {"-f", "paused"})).ok()) {
    platform::log::Error("failed to remove paused file, apiserver may display incorrect status");
  }
}

}  // namespace lindmoor::pause
