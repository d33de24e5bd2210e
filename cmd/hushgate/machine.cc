#include "cmd/hushgate/machine.h"

#include "pkg/lindmoor/cluster/cluster.h"
#include "pkg/lindmoor/command/runner.h"
#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/exit/exit.h"
#include "pkg/lindmoor/reason/reason.h"

namespace hushgate {
namespace {

namespace cluster = lindmoor::cluster;
namespace cruntime = lindmoor::cruntime;

const cluster::Namespaces kKubeSystem = std::vector<std::string>{"kube-system"};

class LocalMachine : public Machine {
 public:
  LocalMachine(std::unique_ptr<lindmoor::command::Runner> runner,
               std::unique_ptr<cruntime::Manager> manager)
      : runner_(std::move(runner)), manager_(std::move(manager)) {}

  platform::Result<bool> CheckIfPaused() override {
    return cluster::CheckIfPaused(*manager_, kKubeSystem);
  }

  platform::Result<std::vector<std::string>> Pause() override {
    return cluster::Pause(*manager_, *runner_, kKubeSystem).ToResult();
  }

  platform::Result<std::vector<std::string>> Unpause() override {
    return cluster::Unpause(*manager_, *runner_, std::nullopt).ToResult();
  }

 private:
  // The manager runs its commands through the runner: declared first, it is
  // dropped last.
  std::unique_ptr<lindmoor::command::Runner> runner_;
  std::unique_ptr<cruntime::Manager> manager_;
};

}  // namespace

platform::Result<std::unique_ptr<Machine>> NewLocalMachine(const std::string& runtime) {
  auto runner = lindmoor::command::NewExecRunner(true);
  cruntime::Config config;
  config.Type = runtime;
  config.Runner = runner.get();
  TRY(auto manager, cruntime::New(config));
  return std::unique_ptr<Machine>(new LocalMachine(std::move(runner), std::move(manager)));
}

void Fatal(Failure failure, const std::string& message, const platform::Error& err) {
  namespace reason = lindmoor::reason;
  switch (failure) {
    case Failure::kNewRuntime:
      lindmoor::exit::Error(reason::InternalNewRuntime(), message, err);
    case Failure::kCheckPaused:
      lindmoor::exit::Error(reason::GuestCheckPaused(), message, err);
    case Failure::kPause:
      lindmoor::exit::Error(reason::GuestPause(), message, err);
    case Failure::kUnpause:
      lindmoor::exit::Error(reason::GuestUnpause(), message, err);
  }
  lindmoor::exit::Error(reason::InternalNewRuntime(), message, err);
}

}  // namespace hushgate
