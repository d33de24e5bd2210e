/*
 * Runs the function against scripted commands, once with both netfilter steps failing and once
 * with only the forwarding step failing. Together they show which failures are logged and which
 * one is returned.
 */
#include "pkg/lindmoor/cruntime/ip_forwarding.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "test/support/fake_runner.h"

namespace lindmoor::cruntime {
namespace {

using test::support::FakeRunner;

TEST(EnableIPForwardingTest, AMissingNetfilterModuleIsOnlyLogged) {
  auto log = platform::log::CaptureDiagnostic();
  FakeRunner runner;
  // The failed check is what triggers modprobe. That fails too, yet the forwarding command still
  // runs and the result is success, with one log line for each failure.
  runner.Expect({"sudo", "sysctl", "net.bridge.bridge-nf-call-iptables"}).Exit(255);
  runner.Expect({"sudo", "modprobe", "br_netfilter"}).Exit(1);
  runner.Expect({"sudo", "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"});
  EXPECT_TRUE(enableIPForwarding(runner));
  std::vector<std::string> lines = log.sink().Texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::StartsWith("couldn't verify netfilter by \"sudo sysctl "
                                            "net.bridge.bridge-nf-call-iptables\" which might be "
                                            "okay. error: "));
  EXPECT_THAT(lines[1], testing::StartsWith("\"sudo modprobe br_netfilter\" failed, which may be "
                                            "ok: "));

  FakeRunner failing;
  // Here the check succeeds, so no modprobe is expected, and the error carries the ip_forward
  // prefix.
  failing.Expect({"sudo", "sysctl", "net.bridge.bridge-nf-call-iptables"});
  failing.Expect({"sudo", "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"}).Exit(1);
  EXPECT_THAT(enableIPForwarding(failing).error().Text(), testing::StartsWith("ip_forward: "));
}

}  // namespace
}  // namespace lindmoor::cruntime
