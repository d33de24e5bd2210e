// What docker, crictl and runc print is read back by the runtime managers:
// malformed output must be an error, never a crash. The first byte picks the
// reader; the rest holds the commands' outputs, in the order they are asked
// for, separated by "\n--\n".
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/lindmoor/cruntime/cri.h"
#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/cruntime/docker.h"
#include "platform/log/log.h"

namespace {

using lindmoor::command::RunResult;

// Answers each command with the next output; file operations are refused.
class ReplayRunner : public lindmoor::command::Runner {
 public:
  // Copies the pieces between separators into the queue. "a\n--\nb" finds the separator at 1,
  // keeps "a", drops 1 + 4 bytes and then takes "b" as the last piece. Without a separator the
  // whole text is one output, so the queue starts with at least one entry, perhaps an empty one.
  explicit ReplayRunner(std::string_view data) {
    while (true) {
      size_t at = data.find("\n--\n");
      outputs_.emplace_back(data.substr(0, at));
      if (at == std::string_view::npos) break;
      data.remove_prefix(at + 4);
    }
  }
  // The command is never inspected: its arguments are only echoed into the result, and the order
  // of calls alone decides which output it gets. When the queue is empty the call still succeeds,
  // with nothing put into Stdout.
  platform::Outcome<RunResult> RunCmd(platform::process::Command cmd) override {
    RunResult rr;
    rr.Args = cmd.args;
    if (!outputs_.empty()) {
      rr.Stdout = std::move(outputs_.front());
      outputs_.pop_front();
    }
    return {std::move(rr), std::nullopt};
  }
  platform::Status Copy(lindmoor::assets::CopyableFile&) override { return Refused(); }
  platform::Status CopyFrom(lindmoor::assets::CopyableFile&) override { return Refused(); }
  platform::Result<std::unique_ptr<lindmoor::assets::ReadableFile>> ReadableFile(
      const std::string&) override {
    return Refused();
  }
  platform::Status Remove(lindmoor::assets::CopyableFile&) override { return Refused(); }
  platform::Outcome<std::unique_ptr<lindmoor::command::StartedCmd>> StartCmd(
      platform::process::Command) override {
    // An Outcome carries a value beside its error, so these two calls fill in both instead of
    // returning Refused().
    return {nullptr, platform::Error("not in a fuzz run")};
  }
  platform::Outcome<RunResult> WaitCmd(lindmoor::command::StartedCmd&) override {
    return {RunResult{}, platform::Error("not in a fuzz run")};
  }

 private:
  static platform::Error Refused() { return platform::Error("not in a fuzz run"); }
  std::deque<std::string> outputs_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto quiet = platform::log::CaptureDiagnostic();
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  ReplayRunner runner(rest);
  namespace cr = lindmoor::cruntime;
  // The remainder picks the reader: 0, 3 and 4 go through the runner, while 1 and 2 hand the bytes
  // straight to a parser, separators included. A first byte of 8, for example, gives 3 and lists
  // docker images.
  switch (data[0] % 5) {
    case 0: {
      cr::ListContainersOptions opts;
      opts.State = cr::ContainerState::Paused;
      (void)cr::listCRIContainers(runner, "", opts);
      break;
    }
    case 1:
      (void)cr::decodeCrictlImages(std::string(rest));
      break;
    case 2:
      (void)cr::parseHumanSize(std::string(rest));
      break;
    default: {
      cr::Config config;
      config.Type = "docker";
      // Points at a local declared before the manager, so the runner is still alive when the
      // manager is destroyed.
      config.Runner = &runner;
      auto manager = cr::New(config);
      if (!manager) break;
      if (data[0] % 5 == 3) {
        (void)(*manager)->ListImages({});
      } else {
        cr::ListContainersOptions opts;
        opts.State = cr::ContainerState::Running;
        (void)(*manager)->ListContainers(opts);
      }
      break;
    }
  }
  return 0;
}
