/*
 * Runs the look-up against scripted systemctl answers: three unit texts first, then a failed
 * command whose warning is captured.
 */
#include "pkg/lindmoor/cruntime/docker_bound.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "test/support/fake_runner.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;

TEST(DockerBoundToContainerdTest, LooksForTheBindingLine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[Unit]\nBindsTo=containerd.service\n", true},
      {"[Unit]\nAfter=containerd.service\n", false},
      {"BindsTo=containerd.service\n", false},  // not after a line end
  };
  for (const auto& [unit, want] : cases) {
    // A runner for each case, so that an answer scripted for one unit text can't serve the next.
    FakeRunner runner;
    runner.Expect({"sudo", "systemctl", "cat", "docker.service"}).Stdout(unit);
    EXPECT_EQ(dockerBoundToContainerd(runner), want) << unit;
  }
  // The capture starts before the failing call, so that its warning lands in the sink.
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner failing;
  failing.Expect({"sudo", "systemctl", "cat", "docker.service"}).Exit(1);
  EXPECT_FALSE(dockerBoundToContainerd(failing));
  EXPECT_EQ(log.sink().Texts(), Args{"unable to check if docker is bound to containerd"});
}

}  // namespace
}  // namespace lindmoor::cruntime
