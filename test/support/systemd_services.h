// The service manager that tests give a runtime manager: systemd's, over the
// test's own runner, made without the machine probe that sysinit::New runs,
// so that a test scripts only the commands of the operation it checks.
#pragma once

#include <memory>

#include "pkg/lindmoor/command/runner.h"
#include "pkg/lindmoor/sysinit/systemd.h"

namespace test::support {

// `runner` must outlive the manager.
inline std::unique_ptr<lindmoor::sysinit::Manager> SystemdServices(
    lindmoor::command::CmdRunner& runner) {
  return std::make_unique<lindmoor::sysinit::Systemd>(runner);
}

}  // namespace test::support
