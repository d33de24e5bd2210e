// What the image builds of every runtime share: the command's environment
// (this program's own followed by the caller's entries) and its output going
// to this program's own, so that the build shows on the console.
#pragma once

#include <string>
#include <vector>

#include "platform/process/command.h"

namespace lindmoor::cruntime {

void attachBuildIO(platform::process::Command& cmd, const std::vector<std::string>& env);

}  // namespace lindmoor::cruntime
