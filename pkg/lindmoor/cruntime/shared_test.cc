/*
 * Tests the shared runtime routines against scripted commands: a FakeRunner is told which command
 * lines to expect and answers each with the given output and exit status, success being the
 * default. The verdicts therefore come from the scripts and not from the kernel or the services of
 * the machine that runs the tests. Failures that a routine only reports are looked for in the
 * captured diagnostic log, the others in the returned status. The DisableOthersTest cases go
 * further and build a manager through New, so that the expected commands are those of the other
 * runtimes' managers too.
 */
#include "pkg/lindmoor/cruntime/shared.h"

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

// The verdict rests on which line sorts first: for a kernel 5.11.0-1025-generic the lowest of the
// two versions is 5.11, the required one, so it passes; for 5.4.0 the lowest is 5.4.0 itself, so
// it fails. A plain text comparison would not do, as "5.4" sorts after "5.11" there.
TEST(CheckKernelCompatibilityTest, ComparesWithSortAndQuotesTheKernelsText) {
  struct Case {
    std::string uname;
    std::string kernel_word;  // as it goes into the script
    std::string sorted;
    bool ok;
  };
  // The last row is about quoting, not order: its sorted answer is scripted as 5.11, and what
  // counts is that the kernel's text reaches the shell as one quoted word, so that $(reboot) stays
  // text.
  const std::vector<Case> cases = {
      {"5.11\n", "5.11", "5.11\n", true},
      {"5.11.0-1025-generic\n", "5.11.0-1025-generic", "5.11\n", true},
      {"5.4.0\n", "5.4.0", "5.4.0\n", false},
      {"5.4 $(reboot)\n", "'5.4 $(reboot)'", "5.11\n", true},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.Expect({"uname", "-r"}).Stdout(c.uname);
    runner.Expect({"sh", "-euc", "(echo " + c.kernel_word + "; echo 5.11) | sort -V | head -n1"})
        .Stdout(c.sorted);
    platform::Status st = CheckKernelCompatibility(runner, 5, 11);
    EXPECT_EQ(st.has_value(), c.ok) << c.uname;
    if (!c.ok) {
      EXPECT_EQ(st.error().Text(), "service \"kernel\" version is 5.4.0. Required: 5.11");
      ASSERT_NE(st.error().As<ErrServiceVersion>(), nullptr);
    }
  }
  // With uname failing there is nothing to compare, so no sort script is expected and the
  // command's own error comes back unchanged.
  FakeRunner failing;
  failing.Expect({"uname", "-r"}).Exit(1);
  EXPECT_EQ(CheckKernelCompatibility(failing, 5, 13).error().Text(),
            "uname -r: exit status 1\nstdout:\n\nstderr:\n");
}

// A failed sysctl leads to modprobe, and a failed modprobe to one more log line; the write to
// ip_forward still follows and alone decides the result.
TEST(EnableIPForwardingTest, AMissingNetfilterModuleIsOnlyLogged) {
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner runner;
  runner.Expect({"sudo", "sysctl", "net.bridge.bridge-nf-call-iptables"}).Exit(255);
  runner.Expect({"sudo", "modprobe", "br_netfilter"}).Exit(1);
  // The redirection is inside the shell that sudo starts, since the calling shell would open the
  // file with the caller's own rights.
  runner.Expect({"sudo", "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"});
  EXPECT_TRUE(enableIPForwarding(runner));
  std::vector<std::string> lines = log.sink().Texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::StartsWith("couldn't verify netfilter by \"sudo sysctl "
                                            "net.bridge.bridge-nf-call-iptables\" which might be "
                                            "okay. error: "));
  EXPECT_THAT(lines[1], testing::StartsWith("\"sudo modprobe br_netfilter\" failed, which may be "
                                            "ok: "));

  // Here the setting is present, so no modprobe is expected, and the failing write is returned as
  // an error.
  FakeRunner failing;
  failing.Expect({"sudo", "sysctl", "net.bridge.bridge-nf-call-iptables"});
  failing.Expect({"sudo", "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"}).Exit(1);
  EXPECT_THAT(enableIPForwarding(failing).error().Text(), testing::StartsWith("ip_forward: "));
}

// Only the first element decides: "team/app:1" has its ":" in the second, where it marks a tag,
// and still gets the prefix, while "registry:5000/app" is left alone.
TEST(AddRegistryPreixTest, PutsTheRegistryInFrontOfNamesWithoutOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nginx", "P/library/nginx"},
      {"team/app:1", "P/team/app:1"},
      {"a/b/c", "P/a/b/c"},
      {"localhost/app", "localhost/app"},
      {"localhost:5000/app", "localhost:5000/app"},
      {"registry:5000/app", "registry:5000/app"},
      {"my.registry/app", "my.registry/app"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(addRegistryPreix(name, "P"), want) << name;
}

TEST(DockerBoundToContainerdTest, LooksForTheBindingLine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[Unit]\nBindsTo=containerd.service\n", true},
      {"[Unit]\nAfter=containerd.service\n", false},
      {"BindsTo=containerd.service\n", false},  // not after a line end
  };
  for (const auto& [unit, want] : cases) {
    FakeRunner runner;
    runner.Expect({"sudo", "systemctl", "cat", "docker.service"}).Stdout(unit);
    EXPECT_EQ(dockerBoundToContainerd(runner), want) << unit;
  }
  // A failed look gives the same false as an unbound unit; the log line is what tells the two
  // apart.
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner failing;
  failing.Expect({"sudo", "systemctl", "cat", "docker.service"}).Exit(1);
  EXPECT_FALSE(dockerBoundToContainerd(failing));
  EXPECT_EQ(log.sink().Texts(), Args{"unable to check if docker is bound to containerd"});
}

// Fixes the remembered answer to whether the machine runs systemd, so that the managers issue
// systemctl commands wherever the test runs. The answer outlives a test, hence the reset in
// TearDown.
class DisableOthersTest : public testing::Test {
 protected:
  void SetUp() override { sysinit::SetCachedSystemdCheck(true); }
  void TearDown() override { sysinit::SetCachedSystemdCheck(std::nullopt); }

  // Exit status 0 means the unit is active; the tests use 3 for one that is not.
  static Args IsActive(const std::string& svc) {
    return {"sudo", "systemctl", "is-active", "--quiet", "service", svc};
  }
  static Args Stop(const std::string& svc) { return {"sudo", "systemctl", "stop", "-f", svc}; }
  // Docker's Disable, all of it succeeding.
  static void ExpectDockerDisable(FakeRunner& runner) {
    // In both pairs the socket goes before its service, because a socket still listening would
    // start the service again at the next connection.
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

// A containerd manager stops the others without asking first whether they run; the is-active query
// comes after the stop and checks that it worked.
TEST_F(DisableOthersTest, ContainerdStopsTheOthersWhetherActiveOrNot) {
  FakeRunner runner;
  Config c;
  c.Type = "containerd";
  c.Runner = &runner;
  auto me = New(c);
  ASSERT_TRUE(me);
  runner.Expect(Stop("crio"));
  runner.Expect(IsActive("crio")).Exit(3);
  ExpectDockerDisable(runner);
  runner.Expect(IsActive("docker")).Exit(3);
  EXPECT_TRUE(disableOthers(**me, runner));

  // The failed stop is only logged. The error comes from the query after it, which still finds the
  // unit active.
  FakeRunner stays;
  c.Runner = &stays;
  stays.Expect(Stop("crio")).Exit(1);
  stays.Expect(IsActive("crio"));
  auto log = platform::log::CaptureDiagnostic();
  EXPECT_EQ(disableOthers(**me, stays).error().Text(), "CRI-O is still active");
  EXPECT_THAT(log.sink().Texts(), testing::Contains(testing::StartsWith("disable failed: ")));
}

// Docker asks before it stops: crio answers 3 and gets no stop command. Being bound, containerd
// gets not even the query.
TEST_F(DisableOthersTest, DockerKeepsItsContainerdAndLeavesInactiveRuntimesAlone) {
  FakeRunner runner;
  Config c;
  c.Type = "docker";
  c.Runner = &runner;
  auto me = New(c);
  ASSERT_TRUE(me);
  auto log = platform::log::CaptureDiagnostic();
  runner.Expect({"sudo", "systemctl", "cat", "docker.service"})
      .Stdout("[Unit]\nBindsTo=containerd.service\n");
  runner.Expect(IsActive("crio")).Exit(3);
  EXPECT_TRUE(disableOthers(**me, runner));
  EXPECT_THAT(log.sink().Texts(),
              testing::Contains("skipping containerd shutdown because we are bound to it"));

  // The same containerd query is scripted twice: active before the stop, gone after it.
  FakeRunner unbound;
  unbound.Expect({"sudo", "systemctl", "cat", "docker.service"}).Stdout("[Unit]\n");
  unbound.Expect(IsActive("containerd"));
  unbound.Expect(Stop("containerd"));
  unbound.Expect(IsActive("containerd")).Exit(3);
  unbound.Expect(IsActive("crio")).Exit(3);
  EXPECT_TRUE(disableOthers(**me, unbound));
}

}  // namespace
}  // namespace lindmoor::cruntime
