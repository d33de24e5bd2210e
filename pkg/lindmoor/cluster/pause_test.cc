/*
 * Runs Pause, Unpause and CheckIfPaused against a real Docker runtime object whose commands go to
 * a scripted fake runner. Each test first scripts the command lines it foresees with their output
 * and exit codes, then makes the call and checks the returned identifiers, the error text and the
 * captured log. The fixture replaces the clock, so the retry tests can measure back-off through
 * the time slept on it. The systemd check is process-wide state that the fixture sets and clears
 * around each test.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/cluster/cluster.h"
#include "pkg/lindmoor/cruntime/docker.h"
#include "pkg/lindmoor/sysinit/sysinit.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "test/support/fake_runner.h"
#include "test/support/systemd_services.h"

namespace lindmoor::cluster {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;
using testing::Contains;
using testing::IsEmpty;

// These are complete argument lists, so a changed flag or word order in the commands would show up
// in the tests.
const Args kIsActive = {"sudo", "systemctl", "is-active", "--quiet", "service", "kubelet"};
const Args kDisableNow = {"sudo", "systemctl", "disable", "--now", "kubelet"};
// Scripted ahead of each kubelet start below, since starting the unit reloads systemd's unit files
// first.
const Args kDaemonReload = {"sudo", "systemctl", "daemon-reload"};
const Args kStart = {"sudo", "systemctl", "start", "kubelet"};
const Args kTouch = {"touch", "paused"};
const Args kRemove = {"rm", "-f", "paused"};

// The pattern picks the namespace out of a container name by its position after the container and
// pod parts. With "kube-system" it matches k8s_etcd_etcd-node_kube-system_1_0, but not a pod that
// merely has kube-system in its own name.
Args ListRunning(const std::string& ns) {
  return {"docker",
          "ps",
          "--filter",
          "status=running",
          "--filter=name=^/?k8s_[^_]*_[^_]+_(" + ns + ")_",
          "--format={{.ID}}"};
}
Args ListPaused(const std::string& ns) {
  return {"docker",
          "ps",
          "--filter",
          "status=paused",
          "--filter=name=^/?k8s_[^_]*_[^_]+_(" + ns + ")_",
          "--format={{.ID}}"};
}
// Used when no namespace list is given: the filter has only the k8s_ prefix, so it covers the pods
// of every namespace.
const Args kListAllPaused = {
    "docker", "ps", "--filter", "status=paused", "--filter=name=k8s_", "--format={{.ID}}"};

std::string ErrorText(const platform::Outcome<Args>& out) {
  return out.error ? out.error->Text() : "<no error>";
}

// A systemd machine with Docker in plain mode, every command through the
// fake runner, and the back-off on a fake clock.
class ClusterTest : public testing::Test {
 protected:
  // The cached answer spares the tests a probe for systemd. It outlives the fixture object, so the
  // destructor clears it again for whatever runs next in the process.
  ClusterTest() : use_clock_(clock_) { sysinit::SetCachedSystemdCheck(true); }
  ~ClusterTest() override { sysinit::SetCachedSystemdCheck(std::nullopt); }

  // Declaration order matters in this fixture: use_clock_ is built from clock_, and docker_ from
  // runner_, so each source must stand before its user.
  platform::clock::FakeClock clock_;
  platform::clock::ScopedClock use_clock_;
  platform::log::CaptureGuard log_ = platform::log::CaptureDiagnostic();
  FakeRunner runner_;
  cruntime::Docker docker_{runner_, test::support::SystemdServices(runner_)};
  const Namespaces kube_system_ = std::vector<std::string>{"kube-system"};
};

TEST_F(ClusterTest, PauseDisablesTheKubeletThenPausesAndMarks) {
  runner_.Expect(kIsActive);
  runner_.Expect(kDisableNow);
  runner_.Expect(ListRunning("kube-system")).Stdout("a\nb\n");
  runner_.Expect({"docker", "pause", "a", "b"});
  runner_.Expect(kTouch);
  auto paused = Pause(docker_, runner_, kube_system_);
  EXPECT_TRUE(paused.ok());
  EXPECT_EQ(paused.value, (Args{"a", "b"}));
  // Call 0 is the is-active query, so call 1 is the disable, which must carry this variable in its
  // environment.
  EXPECT_EQ(runner_.Calls()[1].env, std::optional<Args>(Args{"SYSTEMCTL_SKIP_SYSV=1"}));
  EXPECT_THAT(log_.sink().Texts(), Contains("kubelet running: true"));
  // No time slept means that the first attempt succeeded without any back-off.
  EXPECT_EQ(clock_.Slept(), platform::clock::Duration::zero());
}

// A non-zero exit from is-active is read as not running, and the disable still follows. No touch
// is scripted, because an empty listing returns before the marker.
TEST_F(ClusterTest, PauseWithNothingRunningStillStopsTheKubelet) {
  runner_.Expect(kIsActive).Exit(3);
  runner_.Expect(kDisableNow);
  runner_.Expect(ListRunning("kube-system"));
  auto paused = Pause(docker_, runner_, kube_system_);
  EXPECT_TRUE(paused.ok());
  EXPECT_THAT(paused.value, IsEmpty());
  EXPECT_THAT(log_.sink().Texts(), Contains("kubelet running: false"));
  EXPECT_THAT(log_.sink().Texts(), Contains("no running containers to pause"));
}

// With std::nullopt the listing covers every namespace, which includes kube-system, so the marker
// is removed.
TEST_F(ClusterTest, UnpauseThawsStartsTheKubeletAndRemovesTheMarker) {
  runner_.Expect(kListAllPaused).Stdout("a\n");
  runner_.Expect({"docker", "unpause", "a"});
  runner_.Expect(kDaemonReload);
  runner_.Expect(kStart);
  runner_.Expect(kRemove);
  auto unpaused = Unpause(docker_, runner_, std::nullopt);
  EXPECT_TRUE(unpaused.ok());
  EXPECT_EQ(unpaused.value, Args{"a"});
}

// The kubelet start and the marker removal do not depend on having thawed anything.
TEST_F(ClusterTest, UnpauseWithNothingPausedStillStartsTheKubelet) {
  runner_.Expect(kListAllPaused);
  runner_.Expect(kDaemonReload);
  runner_.Expect(kStart);
  runner_.Expect(kRemove);
  auto unpaused = Unpause(docker_, runner_, std::nullopt);
  EXPECT_TRUE(unpaused.ok());
  EXPECT_THAT(unpaused.value, IsEmpty());
  EXPECT_THAT(log_.sink().Texts(), Contains("no paused containers found"));
}

TEST_F(ClusterTest, NamespacesWithoutKubeSystemLeaveTheMarkerAlone) {
  // This is a list that is present but empty, which is not the same as std::nullopt: the latter
  // would select every namespace.
  const Namespaces empty = std::vector<std::string>{};
  const Namespaces other = std::vector<std::string>{"default"};
  // An empty list names no namespace: nothing is listed or paused.
  runner_.Expect(kIsActive);
  runner_.Expect(kDisableNow);
  EXPECT_TRUE(Pause(docker_, runner_, empty).ok());
  runner_.Expect(kDaemonReload);
  runner_.Expect(kStart);
  EXPECT_TRUE(Unpause(docker_, runner_, empty).ok());

  // A non-empty list without kube-system does list and pause, but neither direction scripts a
  // touch or rm for the marker.
  runner_.Expect(kIsActive);
  runner_.Expect(kDisableNow);
  runner_.Expect(ListRunning("default")).Stdout("d\n");
  runner_.Expect({"docker", "pause", "d"});
  EXPECT_EQ(Pause(docker_, runner_, other).value, Args{"d"});
  runner_.Expect(ListPaused("default")).Stdout("d\n");
  runner_.Expect({"docker", "unpause", "d"});
  runner_.Expect(kDaemonReload);
  runner_.Expect(kStart);
  EXPECT_EQ(Unpause(docker_, runner_, other).value, Args{"d"});
}

TEST_F(ClusterTest, ARetriedPauseDisablesTheKubeletAgainAndKeepsTheLastIds) {
  // The first attempt pauses a, then fails on b; the second finds only b.
  runner_.Expect(kIsActive);
  runner_.Expect(kDisableNow);
  runner_.Expect(ListRunning("kube-system")).Stdout("a\nb\n");
  runner_.Expect({"docker", "pause", "a", "b"}).Stderr("b: not running").Exit(1);
  runner_.Expect(kIsActive);
  runner_.Expect(kDisableNow);
  runner_.Expect(ListRunning("kube-system")).Stdout("b\n");
  runner_.Expect({"docker", "pause", "b"});
  runner_.Expect(kTouch);
  auto paused = Pause(docker_, runner_, kube_system_);
  EXPECT_TRUE(paused.ok());
  // Container a was paused by the first attempt yet is absent here, because Retried keeps only the
  // list of the latest attempt.
  EXPECT_EQ(paused.value, Args{"b"});
  EXPECT_GT(clock_.Slept(), platform::clock::Duration::zero());
  auto texts = log_.sink().Texts();
  // Two attempts have one wait between them, hence exactly one such message.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("will retry after "); }),
            1);
}

TEST_F(ClusterTest, APauseThatKeepsFailingGivesUpWithTheLastError) {
  // Allow is used in place of Expect because the number of attempts is not fixed in advance.
  runner_.Allow(kIsActive);
  runner_.Allow(kDisableNow).Stderr("Access denied").Exit(1);
  auto paused = Pause(docker_, runner_, kube_system_);
  ASSERT_FALSE(paused.ok());
  // The phrase before the first colon comes from PauseOnce; the command, its exit status and both
  // output streams follow it.
  EXPECT_EQ(ErrorText(paused),
            "kubelet disable --now: sudo systemctl disable --now kubelet: exit status 1\n"
            "stdout:\n\nstderr:\nAccess denied");
  // Every attempt is the same two commands, four to six times in 2 s.
  auto commands = runner_.Commands();
  ASSERT_EQ(commands.size() % 2, 0u);
  size_t attempts = commands.size() / 2;
  EXPECT_GE(attempts, 4u);
  EXPECT_LE(attempts, 6u);
  for (size_t i = 0; i < commands.size(); i += 2) {
    EXPECT_EQ(commands[i], kIsActive);
    EXPECT_EQ(commands[i + 1], kDisableNow);
  }
  // The waits together stay within kMaxTime.
  EXPECT_LE(clock_.Slept(), std::chrono::seconds(2));
}

TEST_F(ClusterTest, ErrorsNameTheStepThatFailed) {
  // One scripted failure: pause selects Pause on kube-system, otherwise Unpause runs over every
  // namespace, and prefix is how the error must begin.
  struct Case {
    std::string name;
    std::function<void(FakeRunner&)> script;
    bool pause;
    std::string prefix;
  };
  std::vector<Case> cases = {
      {"list running",
       [](FakeRunner& r) {
         r.Allow(kIsActive);
         r.Allow(kDisableNow);
         r.Allow(ListRunning("kube-system")).Exit(1);
       },
       true, "list running: docker: docker ps"},
      {"list paused", [](FakeRunner& r) { r.Allow(kListAllPaused).Exit(1); }, false,
       "list paused: docker: docker ps"},
      {"unpause",
       [](FakeRunner& r) {
         r.Allow(kListAllPaused).Stdout("a\n");
         r.Allow({"docker", "unpause", "a"}).Exit(1);
       },
       false, "unpause: docker: docker unpause a: exit status 1"},
      {"kubelet start",
       [](FakeRunner& r) {
         r.Allow(kListAllPaused);
         r.Allow(kDaemonReload);
         r.Allow(kStart).Exit(1);
         // A failed start also fetches the kubelet's journal, whose text is appended to the error.
         r.Allow({"sudo", "journalctl", "--no-pager", "-u", "kubelet"}).Stdout("journal");
       },
       false,
       "kubelet start: sudo systemctl start kubelet: exit status 1\nstdout:\n\nstderr:\n\n"
       "sudo journalctl --no-pager -u kubelet:\n-- stdout --\njournal\n-- /stdout --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh runner and runtime for each case, so that commands allowed in one case cannot answer
    // in the next.
    FakeRunner runner;
    c.script(runner);
    cruntime::Docker docker(runner, test::support::SystemdServices(runner));
    auto out =
        c.pause ? Pause(docker, runner, kube_system_) : Unpause(docker, runner, std::nullopt);
    ASSERT_FALSE(out.ok());
    EXPECT_THAT(ErrorText(out), testing::StartsWith(c.prefix));
  }
}

TEST_F(ClusterTest, AMarkerFaultDoesNotFailThePause) {
  runner_.Expect(kIsActive);
  runner_.Expect(kDisableNow);
  runner_.Expect(ListRunning("kube-system")).Stdout("a\n");
  runner_.Expect({"docker", "pause", "a"});
  // The failing touch must surface only as a log message, while the pause itself stays a success.
  runner_.Expect(kTouch).Exit(1);
  EXPECT_TRUE(Pause(docker_, runner_, kube_system_).ok());
  EXPECT_THAT(log_.sink().Texts(),
              Contains("failed to create paused file, apiserver may display incorrect status"));
}

TEST_F(ClusterTest, CheckIfPausedListsOnce) {
  // Three answers for three calls: one identifier gives true, no output gives false, and exit
  // status 1 gives an error. A retry after the failure would need a fourth.
  runner_.Expect(ListPaused("kube-system")).Stdout("a\n");
  runner_.Expect(ListPaused("kube-system"));
  runner_.Expect(ListPaused("kube-system")).Stderr("daemon down").Exit(1);
  EXPECT_EQ(CheckIfPaused(docker_, kube_system_), true);
  EXPECT_EQ(CheckIfPaused(docker_, kube_system_), false);
  auto failed = CheckIfPaused(docker_, kube_system_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "list paused: docker: docker ps --filter status=paused "
            "--filter=name=^/?k8s_[^_]*_[^_]+_(kube-system)_ --format={{.ID}}: exit status 1\n"
            "stdout:\n\nstderr:\ndaemon down");
}

}  // namespace
}  // namespace lindmoor::cluster
