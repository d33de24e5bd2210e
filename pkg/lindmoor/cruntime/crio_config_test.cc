/*
 * Checks the CRI-O configuration steps as exact command lines, in order, against a fake runner,
 * and also their joint effect on the text of a configuration file. Edits builds the expected
 * commands, which the tests of generateCRIOConfig and of CRIO::Enable share, so a changed sed
 * command has to be changed there too. The pause image source and the systemd check are settings
 * outside the test objects: tests replace them and put them back at the end.
 */
#include "pkg/lindmoor/cruntime/crio_config.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/cruntime/crio.h"
#include "pkg/lindmoor/cruntime/pause_image.h"
#include "test/support/edits_on_file.h"
#include "test/support/fake_runner.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;

constexpr const char* kDropIn = "/etc/crio/crio.conf.d/02-crio.conf";

// Dereferences the parse result unchecked, so s must be a valid version.
platform::semver::Version V(const char* s) { return *platform::semver::Version::Parse(s); }

// Pins the pause image to one fixed reference, whatever the version or repository, so that the
// expected commands can spell it out.
class CRIOConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    SetPauseImageSource([](const platform::semver::Version&, const std::string&) {
      return std::string("registry.k8s.io/pause:3.9");
    });
  }
  void TearDown() override { SetPauseImageSource(nullptr); }
};

// The commands of one full run. The driver is the one that ends up in the file, which differs from
// the one passed in when that is empty. Without sysctls there are five commands, with them eight.
std::vector<Args> Edits(const std::string& driver, bool sysctls) {
  auto sh = [](const std::string& s) { return Args{"sh", "-c", s}; };
  std::vector<Args> e = {
      sh("sudo sed -i 's|^.*pause_image = .*$|pause_image = \"registry.k8s.io/pause:3.9\"|' "
         "/etc/crio/crio.conf.d/02-crio.conf"),
      sh("sudo sed -i 's|^.*cgroup_manager = .*$|cgroup_manager = \"" + driver +
         "\"|' /etc/crio/crio.conf.d/02-crio.conf"),
      sh("sudo sed -i '/conmon_cgroup = .*/d' /etc/crio/crio.conf.d/02-crio.conf"),
      sh("sudo sed -i '/cgroup_manager = .*/a conmon_cgroup = \"pod\"' "
         "/etc/crio/crio.conf.d/02-crio.conf"),
      sh("sudo rm -rf /etc/cni/net.lm"),
  };
  if (sysctls) {
    e.push_back(
        sh("sudo sed -i '/^ *\"net.ipv4.ip_unprivileged_port_start=.*\"/d' "
           "/etc/crio/crio.conf.d/02-crio.conf"));
    e.push_back(sh(
        "sudo grep -q \"^ *default_sysctls\" /etc/crio/crio.conf.d/02-crio.conf || sudo sed -i "
        "'/conmon_cgroup = .*/a default_sysctls = \\[\\n\\]' /etc/crio/crio.conf.d/02-crio.conf"));
    e.push_back(
        sh("sudo sed -i -r 's|^default_sysctls *= *\\[|&\\n  "
           "\"net.ipv4.ip_unprivileged_port_start=0\",|' "
           "/etc/crio/crio.conf.d/02-crio.conf"));
  }
  return e;
}

TEST_F(CRIOConfigTest, EditsByDriverAndRelease) {
  struct Case {
    std::string version;
    std::string driver;
    std::string written;
    bool sysctls;
  };
  // The first row shows the fallback for an empty driver. The other two sit on either side of the
  // version limit: 1.22.0-alpha.1 ranks below 1.22.0 and so gets no sysctl edits.
  const std::vector<Case> cases = {
      {"1.21.14", "", "systemd", false},
      {"1.22.0-alpha.1", "cgroupfs", "cgroupfs", false},
      {"1.22.0", "systemd", "systemd", true},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    for (const Args& e : Edits(c.written, c.sysctls)) runner.Expect(e);
    EXPECT_TRUE(generateCRIOConfig(runner, "", V(c.version.c_str()), c.driver)) << c.version;
  }
}

TEST_F(CRIOConfigTest, OnARealFileTheSysctlListKeepsOneEntry) {
  FakeRunner runner;
  // The second run meets the file the first one left. It deletes the port entry, finds
  // default_sysctls present and adds no second list, then inserts the entry again, so one list
  // with one entry remains.
  for (int run = 0; run < 2; ++run) {
    for (const Args& e : Edits("cgroupfs", true)) runner.Expect(e);
    ASSERT_TRUE(generateCRIOConfig(runner, "", V("1.28.0"), "cgroupfs"));
  }
  // The starting text has a commented pause image, another driver, an old conmon_cgroup and no
  // sysctl list, so each kind of edit has something to do.
  const std::string before =
      "[crio.image]\n"
      "# pause_image = \"registry.k8s.io/pause:3.2\"\n"
      "[crio.runtime]\n"
      "cgroup_manager = \"systemd\"\n"
      "conmon_cgroup = \"system.slice\"\n";
  const std::string want =
      "[crio.image]\n"
      "pause_image = \"registry.k8s.io/pause:3.9\"\n"
      "[crio.runtime]\n"
      "cgroup_manager = \"cgroupfs\"\n"
      "conmon_cgroup = \"pod\"\n"
      "default_sysctls = [\n"
      "  \"net.ipv4.ip_unprivileged_port_start=0\",\n"
      "]\n";
  // The recorded commands of both runs are applied to the text one after the other.
  EXPECT_EQ(test::support::ApplyEdits(runner.Commands(), kDropIn, before), want);
}

TEST_F(CRIOConfigTest, RefusesUnsafeValuesBeforeAnyEdit) {
  FakeRunner runner;
  // Each value holds a character that would change the meaning of the sed command: a quote ends
  // the shell word, | ends the replacement, & stands for the matched text, and a newline or space
  // breaks up the value.
  for (std::string driver : {"systemd' /etc/passwd #", "a|b", "x\ny", "a&b", "a b"}) {
    EXPECT_THAT(generateCRIOConfig(runner, "", V("1.28.0"), driver).error().Text(),
                testing::StartsWith("refusing cgroup driver "));
  }
  // The driver is valid from here on, so the refusal can only come from the pause image.
  SetPauseImageSource([](const platform::semver::Version&, const std::string&) {
    return std::string("evil\nimage");
  });
  EXPECT_THAT(generateCRIOConfig(runner, "", V("1.28.0"), "systemd").error().Text(),
              testing::StartsWith("refusing pause image \"evil\\nimage\""));
  // Covers all the calls above: both values are checked before the first command, so the runner
  // saw none.
  EXPECT_TRUE(runner.Calls().empty());
}

TEST(EnableRootlessTest, WritesTheDropInReloadsAndRestartsAnActiveCrio) {
  // With the answer preset, sysinit::New needs no command to find out about systemd, and the
  // runner expects none.
  sysinit::SetCachedSystemdCheck(true);
  FakeRunner runner;
  auto init = sysinit::New(runner);
  runner.Expect({"sudo", "mkdir", "-p", "/etc/systemd/system/crio.service.d"});
  runner.ExpectCopy("/etc/systemd/system/crio.service.d/10-rootless.conf");
  // The reload accounts for this command and the next. The is-active query then succeeds, which
  // leads to the restart with a daemon-reload of its own.
  runner.Expect({"sudo", "systemctl", "daemon-reload"});
  runner.Expect({"sudo", "systemctl", "reload", "crio"});
  runner.Expect({"sudo", "systemctl", "is-active", "--quiet", "service", "crio"});
  runner.Expect({"sudo", "systemctl", "daemon-reload"});
  runner.Expect({"sudo", "systemctl", "restart", "crio"});
  ASSERT_TRUE(enableRootless(runner, *init));
  // Call 0 is the mkdir, call 1 the copy.
  EXPECT_EQ(runner.Calls()[1].content, "[Service]\nEnvironment=\"_CRIO_ROOTLESS=1\"\n");
  EXPECT_EQ(runner.Calls()[1].permissions, "0644");

  FakeRunner failing;
  auto init2 = sysinit::New(failing);
  // Only the mkdir is expected here, since its failure has to end the function before the copy.
  failing.Expect({"sudo", "mkdir", "-p", "/etc/systemd/system/crio.service.d"}).Exit(1);
  EXPECT_THAT(
      enableRootless(failing, *init2).error().Text(),
      testing::StartsWith("failed to create directory \"/etc/systemd/system/crio.service.d\": "));
  sysinit::SetCachedSystemdCheck(std::nullopt);
}

TEST_F(CRIOConfigTest, EnableChecksTheKernelOnlyAfterConfiguring) {
  sysinit::SetCachedSystemdCheck(true);
  FakeRunner runner;
  CRIOSettings settings;
  // A version below 1.22.0 keeps the sysctl edits out of the expected list.
  settings.KubernetesVersion = V("1.21.0");
  CRIO c(runner, sysinit::New(runner), settings);
  runner.Expect({"/bin/bash", "-c",
                 "sudo mkdir -p /etc && printf %s \"runtime-endpoint: "
                 "unix:///var/run/crio/crio.sock\n\" | sudo tee /etc/crictl.yaml"});
  for (const Args& e : Edits("systemd", false)) runner.Expect(e);
  runner.Expect({"sudo", "sysctl", "net.bridge.bridge-nf-call-iptables"});
  runner.Expect({"sudo", "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"});
  // Version sort puts 5.10.0 before 5.11, so the lowest line is the installed kernel and rootless
  // mode is refused. By then the crictl file, the drop-in edits and the network settings have
  // already been made.
  runner.Expect({"uname", "-r"}).Stdout("5.10.0\n");
  runner.Expect({"sh", "-euc", "(echo 5.10.0; echo 5.11) | sort -V | head -n1"}).Stdout("5.10.0\n");
  EXPECT_THAT(c.Enable(false, "systemd", true).error().Text(),
              testing::StartsWith("kernel >= 5.11 is required for rootless mode: "));
  sysinit::SetCachedSystemdCheck(std::nullopt);
}

}  // namespace
}  // namespace lindmoor::cruntime
