/*
 * Scripts the commands that disableOthers should run, once on behalf of containerd and once on
 * behalf of Docker, and checks the result and the log. The expectations follow the loop's order:
 * containerd, crio, docker.
 */
#include "pkg/lindmoor/cruntime/disable_others.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/sysinit/sysinit.h"
#include "platform/log/log.h"
#include "test/support/fake_runner.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;

class DisableOthersTest : public testing::Test {
 protected:
  void SetUp() override { sysinit::SetCachedSystemdCheck(true); }
  void TearDown() override { sysinit::SetCachedSystemdCheck(std::nullopt); }

  // Exit code 0, the default in these scripts, means active; the tests use 3 for inactive.
  static Args IsActive(const std::string& svc) {
    return {"sudo", "systemctl", "is-active", "--quiet", "service", svc};
  }
  static Args Stop(const std::string& svc) { return {"sudo", "systemctl", "stop", "-f", svc}; }
  // Docker's Disable, all of it succeeding.
  static void ExpectDockerDisable(FakeRunner& runner) {
    runner.Expect(Stop("cri-docker.socket"));
    runner.Expect(Stop("cri-docker.service"));
    runner.Expect({"sudo", "systemctl", "disable", "cri-docker.socket"});
    runner.Expect({"sudo", "systemctl", "mask", "cri-docker.service"});
    runner.Expect(Stop("docker.socket"));
    runner.Expect(Stop("docker.service"));
    runner.Expect({"sudo", "systemctl", "disable", "docker.socket"});
    runner.Expect({"sudo", "systemctl", "mask", "docker.service"});
  }
};

TEST_F(DisableOthersTest, ContainerdStopsTheOthersWhetherActiveOrNot) {
  FakeRunner runner;
  Config c;
  c.Type = "containerd";
  c.Runner = &runner;
  auto me = New(c);
  ASSERT_TRUE(me);
  // No is-active comes before the stop, since only Docker asks first whether a runtime is active.
  // containerd is passed over by its name.
  runner.Expect(Stop("crio"));
  runner.Expect(IsActive("crio")).Exit(3);
  ExpectDockerDisable(runner);
  runner.Expect(IsActive("docker")).Exit(3);
  EXPECT_TRUE(disableOthers(**me, runner));

  // `me` still holds the first runner, but only its name is used; the commands go to the runner
  // passed to disableOthers.
  FakeRunner stays;
  c.Runner = &stays;
  // The stop fails and the unit still reports active, so the warning is logged and the loop ends
  // before it reaches docker.
  stays.Expect(Stop("crio")).Exit(1);
  stays.Expect(IsActive("crio"));
  auto log = platform::log::CaptureDiagnostic();
  EXPECT_EQ(disableOthers(**me, stays).error().Text(), "CRI-O is still active");
  EXPECT_THAT(log.sink().Texts(), testing::Contains(testing::StartsWith("disable failed: ")));
}

TEST_F(DisableOthersTest, DockerKeepsItsContainerdAndLeavesInactiveRuntimesAlone) {
  FakeRunner runner;
  Config c;
  c.Type = "docker";
  c.Runner = &runner;
  auto me = New(c);
  ASSERT_TRUE(me);
  auto log = platform::log::CaptureDiagnostic();
  // The BindsTo line ties docker to containerd, so containerd is neither queried nor stopped.
  runner.Expect({"sudo", "systemctl", "cat", "docker.service"})
      .Stdout("[Unit]\nBindsTo=containerd.service\n");
  runner.Expect(IsActive("crio")).Exit(3);
  EXPECT_TRUE(disableOthers(**me, runner));
  EXPECT_THAT(log.sink().Texts(),
              testing::Contains("skipping containerd shutdown because we are bound to it"));

  FakeRunner unbound;
  unbound.Expect({"sudo", "systemctl", "cat", "docker.service"}).Stdout("[Unit]\n");
  // Without the binding containerd is found active, stopped and queried again, whereas the
  // inactive crio gets a single query.
  unbound.Expect(IsActive("containerd"));
  unbound.Expect(Stop("containerd"));
  unbound.Expect(IsActive("containerd")).Exit(3);
  unbound.Expect(IsActive("crio")).Exit(3);
  EXPECT_TRUE(disableOthers(**me, unbound));
}

}  // namespace
}  // namespace lindmoor::cruntime
