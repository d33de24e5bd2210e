// The runner for a machine reached over SSH: command lines run in the remote
// login shell, files move with the SCP protocol through the remote scp, and
// privileged steps go through sudo there.
//
// One connection serves all of a runner's operations and is made anew when
// the server has dropped it; each operation has a session of its own. A
// runner is used by one thread at a time, and so is its connection: one loop
// drains both output streams of a command. A command started by StartCmd
// moves its output when WaitCmd is called, and other operations may run on
// the runner meanwhile.
#pragma once

#include <memory>

#include "libcastwick/drivers/driver.h"
#include "pkg/lindmoor/command/runner.h"
#include "platform/ssh/ssh.h"

namespace lindmoor::command {

class SSHRunner : public Runner {
 public:
  // The driver must outlive the runner.
  explicit SSHRunner(castwick::drivers::Driver& d);
  ~SSHRunner() override;

  platform::Outcome<RunResult> RunCmd(platform::process::Command cmd) override;
  platform::Status Copy(assets::CopyableFile& f) override;
  platform::Status CopyFrom(assets::CopyableFile& f) override;
  platform::Result<std::unique_ptr<assets::ReadableFile>> ReadableFile(
      const std::string& path) override;
  platform::Status Remove(assets::CopyableFile& f) override;
  platform::Outcome<std::unique_ptr<StartedCmd>> StartCmd(platform::process::Command cmd) override;
  platform::Outcome<RunResult> WaitCmd(StartedCmd& started) override;

 private:
  platform::Result<platform::ssh::Connection*> client();
  platform::Result<std::unique_ptr<platform::ssh::Session>> session();

  castwick::drivers::Driver& d_;
  std::unique_ptr<platform::ssh::Connection> c_;
  std::unique_ptr<platform::ssh::Session> s_;
};

std::unique_ptr<Runner> NewSSHRunner(castwick::drivers::Driver& d);

}  // namespace lindmoor::command
