// A runner whose commands run inside a test node: each command line is run
// through nsenter in all of the node's namespaces, so the runtime managers
// drive the node's real engine exactly as they drive a machine's.
#pragma once

#include <memory>
#include <string>

#include "pkg/lindmoor/command/runner.h"

namespace test::support {

// Commands run in the node whose init has the host's process id `pid`.
// Copy streams the asset into the node's file through cat and sets its
// permissions; Remove removes it (an absent file is an error, as on a
// machine). CopyFrom, ReadableFile and started commands are not supported.
std::unique_ptr<lindmoor::command::Runner> NewNodeRunner(const std::string& pid);

}  // namespace test::support
