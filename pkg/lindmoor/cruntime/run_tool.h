// How the runtime managers run their tools: the tool's own words (such as
// "sudo podman") and then the operation's, through the manager's runner,
// with a failure named by the operation. The configuration writers edit a
// runtime's files the same way, with a shell script.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/lindmoor/cruntime/cruntime.h"

namespace lindmoor::cruntime {

// Runs the command line `tool` followed by `args`; a failure reads
// "<phrase>: <the runner's error>".
platform::Result<command::RunResult> runTool(CommandRunner& r,
                                             std::span<const std::string_view> tool,
                                             std::vector<std::string> args,
                                             std::string_view phrase);

// Runs `script` as "sh -c <script>", its failure named as runTool names it.
platform::Status editConfig(CommandRunner& r, const std::string& script, std::string_view phrase);

}  // namespace lindmoor::cruntime
