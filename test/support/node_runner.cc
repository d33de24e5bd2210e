#include "test/support/node_runner.h"

#include <utility>
#include <vector>

namespace test::support {
namespace {

using lindmoor::command::RunResult;
using platform::Error;

class NodeRunner : public lindmoor::command::Runner {
 public:
  explicit NodeRunner(std::string pid)
      : pid_(std::move(pid)), local_(lindmoor::command::NewExecRunner(false)) {}

  platform::Outcome<RunResult> RunCmd(platform::process::Command cmd) override {
    std::vector<std::string> args = {"-a", "-t", pid_, "--"};
    if (cmd.env) {
      args.push_back("env");
      args.push_back("-i");
      for (const auto& e : *cmd.env) args.push_back(e);
      args.push_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    }
    args.insert(args.end(), cmd.args.begin(), cmd.args.end());
    platform::process::Command wrapped = platform::process::MakeCommand("nsenter", std::move(args));
    wrapped.stdin_reader = std::move(cmd.stdin_reader);
    wrapped.stdout_writer = std::move(cmd.stdout_writer);
    wrapped.stderr_writer = std::move(cmd.stderr_writer);
    wrapped.timeout = cmd.timeout;
    return local_->RunCmd(std::move(wrapped));
  }
  platform::Status Copy(lindmoor::assets::CopyableFile& f) override {
    // The asset is read as the command's standard input; it is not owned.
    auto in = std::shared_ptr<platform::io::Reader>(std::shared_ptr<void>(), &f);
    auto c = platform::process::MakeCommand(
        "sh", {"-c", "mkdir -p -- \"$1\" && cat > \"$2\" && chmod \"$3\" -- \"$2\"", "sh",
               f.GetTargetDir(), f.GetTargetPath(), f.GetPermissions()});
    c.stdin_reader = std::move(in);
    TRY(RunCmd(std::move(c)).ToResult());
    return platform::Ok();
  }
  platform::Status CopyFrom(lindmoor::assets::CopyableFile&) override { return Unsupported(); }
  platform::Result<std::unique_ptr<lindmoor::assets::ReadableFile>> ReadableFile(
      const std::string&) override {
    return Unsupported();
  }
  platform::Status Remove(lindmoor::assets::CopyableFile& f) override {
    TRY(RunCmd(platform::process::MakeCommand("rm", {"--", f.GetTargetPath()})).ToResult());
    return platform::Ok();
  }
  platform::Outcome<std::unique_ptr<lindmoor::command::StartedCmd>> StartCmd(
      platform::process::Command) override {
    return {nullptr, Unsupported()};
  }
  platform::Outcome<RunResult> WaitCmd(lindmoor::command::StartedCmd&) override {
    return {RunResult{}, Unsupported()};
  }

 private:
  static Error Unsupported() { return Error("the node runner does not support this"); }

  std::string pid_;
  std::unique_ptr<lindmoor::command::Runner> local_;
};

}  // namespace

std::unique_ptr<lindmoor::command::Runner> NewNodeRunner(const std::string& pid) {
  return std::make_unique<NodeRunner>(pid);
}

}  // namespace test::support
