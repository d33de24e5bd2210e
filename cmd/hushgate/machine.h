// The daemon's Machine on this computer: a local runner with its privilege
// flag set and the runtime manager for the configured runtime name, both made
// anew for each operation.
#pragma once

#include <memory>
#include <string>

#include "cmd/hushgate/daemon.h"
#include "platform/errors/error.h"

namespace hushgate {

// Fails with the factory's error when the runtime name is not known.
platform::Result<std::unique_ptr<Machine>> NewLocalMachine(const std::string& runtime);

// Ends the process through the exit path with the failure's reason.
[[noreturn]] void Fatal(Failure failure, const std::string& message, const platform::Error& err);

}  // namespace hushgate
