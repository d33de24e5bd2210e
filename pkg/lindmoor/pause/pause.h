// The marker file "paused": it tells other programs on the machine that the
// cluster's API server is paused. It lies in the working directory of the
// process that runs the commands, is empty, and is made and removed only by
// running commands through the runner. Its faults are logged, never returned:
// a missing marker must not stop a pause or an unpause.
#pragma once

#include "pkg/lindmoor/command/runner.h"

namespace lindmoor::pause {

// Runs "touch paused".
void CreatePausedFile(command::CmdRunner& r);
// Runs "rm -f paused".
void RemovePausedFile(command::CmdRunner& r);

}  // namespace lindmoor::pause
