// The runner for a machine reached over SSH: command lines run in the remote
// login shell, files move with the SCP protocol through the remote scp, and
// privileged steps go through sudo there.
//
// One connection serves all of a runner's operations and is made anew when
// the server has dropped it; each operation has a session of its own. A
// runner is used by one thread at a time, and so is its connection: one loop
// drains both output streams of a command. A command started by StartCmd
// has its output moved by a thread of its own while it runs, so the caller's
// writers of such a command are called on that thread; other operations may
// run on the runner meanwhile. A command's timeout is honoured as by the
// local runner: at its deadline the command is killed and fails as ended by
// a signal, whatever it does with its streams; one whose deadline passed
// before it could start is not started and fails so too.
//
// Files are placed at, fetched from and removed at the asset's own target
// path, which must be absolute: a relative one would name a place that
// depends on the remote login. A copy lands under a hidden temporary name
// beside the destination and is renamed into place only once all of its
// content came whole, so the destination holds the old file or the new one,
// never a part. No operation holds the connection while it waits for the
// machine, so a started command's output and deadline never wait for a copy.
#pragma once

#include <memory>
#include <thread>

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

  struct Started;

  castwick::drivers::Driver& d_;
  std::unique_ptr<platform::ssh::Connection> c_;
  // The command started and not yet waited for.
  std::unique_ptr<Started> s_;
};

std::unique_ptr<Runner> NewSSHRunner(castwick::drivers::Driver& d);

}  // namespace lindmoor::command
