// The one road by which the system acts on a machine: every guest action is a
// command line handed to a Runner, and files reach the machine only through
// its copy operations.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/lindmoor/assets/file.h"
#include "platform/errors/error.h"
#include "platform/process/command.h"

namespace lindmoor::command {

// The record of one finished command.
struct RunResult {
  std::string Stdout;
  std::string Stderr;
  // The exit status, -1 when a signal ended the command; 0 until set, and 0
  // when the command could not be started at all.
  int ExitCode = 0;
  std::vector<std::string> Args;

  // The command line: the arguments joined by blanks, an argument with a
  // blank in double quotes (inner quotes are not escaped).
  std::string Command() const;
  // Both outputs between markers, for messages; empty when both are empty.
  std::string Output() const;
};

// A command started and not yet waited for. Runners derive their own handles
// from it.
class StartedCmd {
 public:
  virtual ~StartedCmd() = default;
  RunResult rr;
};

// Runs commands. This is all that service managers need of a runner.
class CmdRunner {
 public:
  virtual ~CmdRunner() = default;
  // Runs the command to its end. The result is always there, also together
  // with an error, whose text holds the command line and both outputs.
  virtual platform::Outcome<RunResult> RunCmd(platform::process::Command cmd) = 0;
};

class Runner : public CmdRunner {
 public:
  // Puts the asset's content on the machine at its target path with its
  // permissions.
  virtual platform::Status Copy(assets::CopyableFile& f) = 0;
  // Fetches the machine's file at the asset's target path into the asset.
  virtual platform::Status CopyFrom(assets::CopyableFile& f) = 0;
  virtual platform::Result<std::unique_ptr<assets::ReadableFile>> ReadableFile(
      const std::string& path) = 0;
  // Removes the machine's file at the asset's target path.
  virtual platform::Status Remove(assets::CopyableFile& f) = 0;
  // Starts the command and returns at once; the handle is there also with an
  // error.
  virtual platform::Outcome<std::unique_ptr<StartedCmd>> StartCmd(
      platform::process::Command cmd) = 0;
  virtual platform::Outcome<RunResult> WaitCmd(StartedCmd& started) = 0;
};

// The local runner: commands run unchanged as children of this process. With
// `sudo`, a copy goes through a temporary file that "sudo cp -a" puts in place
// and a removal refused for lack of permission is repeated as "sudo rm -f".
std::unique_ptr<Runner> NewExecRunner(bool sudo);

}  // namespace lindmoor::command
