// What the image builds of every runtime share: the command's environment
// (this program's own followed by the caller's entries) and its output going
// to this program's own, so that the build shows on the console.
#pragma once

#include <string>
#include <vector>

#include "platform/process/command.h"

namespace lindmoor::cruntime {

void attachBuildIO(platform::process::Command& cmd, const std::vector<std::string>& env);

// The whole standard output split at line ends, without empty lines.
std::vector<std::string> nonEmptyLines(const std::string& text);

// The text up to its first line end.
std::string firstLine(const std::string& text);

}  // namespace lindmoor::cruntime
