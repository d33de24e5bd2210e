#include "pkg/lindmoor/sysinit/openrc.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "test/support/fake_runner.h"

namespace lindmoor::sysinit {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;

Args Service(const std::string& svc, std::string verb) {
  return {"sudo", "service", svc, std::move(verb)};
}

TEST(OpenRCTest, BootAndFailureStatesAreNoOps) {
  FakeRunner runner;
  OpenRC m(runner);
  EXPECT_TRUE(m.Disable("kubelet"));
  EXPECT_TRUE(m.Enable("kubelet"));
  EXPECT_TRUE(m.Mask("docker.service"));
  EXPECT_TRUE(m.Unmask("docker.service"));
  EXPECT_TRUE(m.ResetFailed("docker"));
  EXPECT_TRUE(runner.Calls().empty());
  EXPECT_EQ(m.Name(), "OpenRC");
  EXPECT_EQ(m.Reload("docker").error().Text(),
            "reload is not implemented for OpenRC yet ! Please implement if needed");
}

TEST(OpenRCTest, StoppingOperationsRunTheStopAndLogItsOutput) {
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner runner;
  runner.Expect(Service("kubelet", "stop")).Stdout("stopped");
  runner.Expect(Service("kubelet", "stop"));
  runner.Expect(Service("kubelet", "stop"));
  OpenRC m(runner);
  EXPECT_TRUE(m.DisableNow("kubelet"));
  EXPECT_TRUE(m.ForceStop("kubelet"));
  EXPECT_TRUE(m.Stop("kubelet"));
  EXPECT_EQ(log.sink().Texts().at(0), "stop output: -- stdout --\nstopped\n-- /stdout --");
}

TEST(OpenRCTest, StartRunsOnlyWhenInactiveAndWithADeadline) {
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner runner;
  runner.Expect(Service("kubelet", "status")).Exit(3);
  runner.Expect(Service("kubelet", "start")).Stdout("* Starting kubelet");
  runner.Expect(Service("kubelet", "status"));  // EnableNow: already running
  OpenRC m(runner);
  EXPECT_TRUE(m.Start("kubelet"));
  EXPECT_TRUE(m.EnableNow("kubelet"));
  std::vector<test::support::Call> calls = runner.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].timeout, std::chrono::seconds(5));
  EXPECT_FALSE(calls[0].timeout.has_value());
  EXPECT_THAT(
      log.sink().Texts(),
      testing::ElementsAre("start output: -- stdout --\n* Starting kubelet\n-- /stdout --"));
}

TEST(OpenRCTest, ErrorsAreTheRunnersUnchanged) {
  FakeRunner runner;
  runner.Expect(Service("crio", "status")).Exit(3);
  runner.Expect(Service("crio", "start")).Fails("signal: killed", -1);
  runner.Expect(Service("crio", "restart")).Stderr("no such service").Exit(1);
  OpenRC m(runner);
  EXPECT_EQ(m.Start("crio").error().Text(),
            "sudo service crio start: signal: killed\nstdout:\n\nstderr:\n");
  EXPECT_EQ(m.Restart("crio").error().Text(),
            "sudo service crio restart: exit status 1\nstdout:\n\nstderr:\nno such service");
}

TEST(OpenRCTest, RestartLogsItsOutput) {
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner runner;
  runner.Expect(Service("docker", "restart")).Stdout("ok");
  OpenRC m(runner);
  EXPECT_TRUE(m.Restart("docker"));
  EXPECT_THAT(log.sink().Texts(),
              testing::ElementsAre("restart output: -- stdout --\nok\n-- /stdout --"));
}

TEST(OpenRCTest, ActiveIsTheStatusCommand) {
  FakeRunner runner;
  runner.Expect(Service("docker", "status"));
  runner.Expect(Service("docker", "status")).Exit(1);
  OpenRC m(runner);
  EXPECT_TRUE(m.Active("docker"));
  EXPECT_FALSE(m.Active("docker"));
}

}  // namespace
}  // namespace lindmoor::sysinit
