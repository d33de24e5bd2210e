/*
 * Checks the commands that generateContainerdConfig sends to a FakeRunner, the effect of those
 * commands on a sample config.toml, and the host files built for insecure registries. Edits builds
 * the expected command list from three switches and is shared by most tests. The fixture swaps the
 * process-wide pause image source for a fixed one, so the expected text does not depend on real
 * version data. The last test goes through Containerd::Enable to cover the steps around the edits.
 */
#include "pkg/lindmoor/cruntime/containerd_config.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/cruntime/containerd.h"
#include "pkg/lindmoor/cruntime/pause_image.h"
#include "pkg/lindmoor/sysinit/sysinit.h"
#include "platform/log/log.h"
#include "test/support/edits_on_file.h"
#include "test/support/fake_runner.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;

constexpr const char* kConfig = "/etc/containerd/config.toml";

// Dereferences the parse result unchecked, so it is meant for valid literals.
platform::semver::Version V(const char* s) { return *platform::semver::Version::Parse(s); }

class ContainerdConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    // Gives "registry.k8s.io/pause:3.9" for an empty mirror and "m.example/pause:3.9" for
    // "m.example", whatever the version.
    SetPauseImageSource([](const platform::semver::Version&, const std::string& mirror) {
      return (mirror.empty() ? std::string("registry.k8s.io") : mirror) + "/pause:3.9";
    });
  }
  // The source is global state, so it is reset to keep later tests from getting the fixed image.
  void TearDown() override { SetPauseImageSource(nullptr); }
};

// The edits in order, for a plain run.
std::vector<Args> Edits(bool systemd, bool userns, bool unprivileged_ports) {
  // Each edit is a single string handed to sh -c, so the expectation must match it character for
  // character, quoting included.
  auto sh = [](const std::string& s) { return Args{"sh", "-c", s}; };
  std::vector<Args> e = {
      sh("sudo sed -i -r 's|^( *)sandbox_image = .*$|\\1sandbox_image = "
         "\"registry.k8s.io/pause:3.9\"|' /etc/containerd/config.toml"),
      sh(std::string("sudo sed -i -r 's|^( *)restrict_oom_score_adj = "
                     ".*$|\\1restrict_oom_score_adj = ") +
         (userns ? "true" : "false") + "|' /etc/containerd/config.toml"),
      sh(std::string("sudo sed -i -r 's|^( *)SystemdCgroup = .*$|\\1SystemdCgroup = ") +
         (systemd ? "true" : "false") + "|g' /etc/containerd/config.toml"),
      sh("sudo sed -i 's|\"io.containerd.runtime.v1.linux\"|\"io.containerd.runc.v2\"|g' "
         "/etc/containerd/config.toml"),
      sh("sudo sed -i '/systemd_cgroup/d' /etc/containerd/config.toml"),
      sh("sudo sed -i 's|\"io.containerd.runc.v1\"|\"io.containerd.runc.v2\"|g' "
         "/etc/containerd/config.toml"),
      sh("sudo rm -rf /etc/cni/net.lm"),
      sh("sudo sed -i -r 's|^( *)conf_dir = .*$|\\1conf_dir = \"/etc/cni/net.d\"|g' "
         "/etc/containerd/config.toml"),
  };
  // The deletion comes before the insertion; the other way round the new line would be removed
  // again.
  if (unprivileged_ports) {
    e.push_back(
        sh("sudo sed -i '/^ *enable_unprivileged_ports = .*/d' /etc/containerd/config.toml"));
    e.push_back(
        sh("sudo sed -i -r 's|^( *)\\[plugins.\"io.containerd.grpc.v1.cri\"\\]|&\\n\\1  "
           "enable_unprivileged_ports = true|' /etc/containerd/config.toml"));
  }
  return e;
}

TEST_F(ContainerdConfigTest, EditsInOrderByDriverAndRelease) {
  struct Case {
    std::string version;
    std::string driver;
    bool userns;
    bool systemd;
    bool ports;
  };
  // The rows cover an empty driver, which falls back to systemd, a pre-release of 1.22.0, which
  // sorts below the limit and gets no port edits, and 1.22.0 itself, which does.
  const std::vector<Case> cases = {
      {"1.21.14", "", false, true, false},
      {"1.22.0-rc.0", "cgroupfs", true, false, false},
      {"1.22.0", "systemd", false, true, true},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    for (const Args& e : Edits(c.systemd, c.userns, c.ports)) runner.Expect(e);
    EXPECT_TRUE(generateContainerdConfig(runner, "", V(c.version.c_str()), c.driver, {}, c.userns))
        << c.version;
  }
}

TEST_F(ContainerdConfigTest, TheEditsOnARealFileKeepOneUnprivilegedPortsLine) {
  FakeRunner runner;
  // Two full runs are recorded, so the replay below also shows that the second one adds no second
  // enable_unprivileged_ports line.
  for (int run = 0; run < 2; ++run) {
    for (const Args& e : Edits(true, false, true)) runner.Expect(e);
    ASSERT_TRUE(generateContainerdConfig(runner, "", V("1.27.0"), "systemd", {}, false));
  }
  // Holds an old value for each edited key, the deprecated systemd_cgroup, and subtables whose
  // headers begin like the main one and must not receive the port key.
  const std::string before =
      "version = 2\n"
      "[plugins]\n"
      "  [plugins.\"io.containerd.grpc.v1.cri\"]\n"
      "    sandbox_image = \"old/pause:1\"\n"
      "    restrict_oom_score_adj = true\n"
      "    systemd_cgroup = false\n"
      "    [plugins.\"io.containerd.grpc.v1.cri\".cni]\n"
      "      conf_dir = \"/etc/cni/net.lm\"\n"
      "    [plugins.\"io.containerd.grpc.v1.cri\".containerd.runtimes.runc]\n"
      "      runtime_type = \"io.containerd.runc.v1\"\n"
      "      [plugins.\"io.containerd.grpc.v1.cri\".containerd.runtimes.runc.options]\n"
      "        SystemdCgroup = false\n";
  // The new key stands directly below the main header at four blanks, systemd_cgroup is gone while
  // SystemdCgroup remains, and the indentation of every other line is unchanged.
  const std::string want =
      "version = 2\n"
      "[plugins]\n"
      "  [plugins.\"io.containerd.grpc.v1.cri\"]\n"
      "    enable_unprivileged_ports = true\n"
      "    sandbox_image = \"registry.k8s.io/pause:3.9\"\n"
      "    restrict_oom_score_adj = false\n"
      "    [plugins.\"io.containerd.grpc.v1.cri\".cni]\n"
      "      conf_dir = \"/etc/cni/net.d\"\n"
      "    [plugins.\"io.containerd.grpc.v1.cri\".containerd.runtimes.runc]\n"
      "      runtime_type = \"io.containerd.runc.v2\"\n"
      "      [plugins.\"io.containerd.grpc.v1.cri\".containerd.runtimes.runc.options]\n"
      "        SystemdCgroup = true\n";
  // Replays the recorded sed commands on the sample text, which catches an expression that is sent
  // as expected but edits the wrong thing.
  EXPECT_EQ(test::support::ApplyEdits(runner.Commands(), kConfig, before), want);
}

TEST_F(ContainerdConfigTest, InsecureRegistryHostFiles) {
  struct Case {
    std::string entry;
    std::string dir;
    std::string server;
  };
  // Upper-case schemes are recognised and kept in the server value. A trailing slash disappears
  // from the directory and stays in the server.
  const std::vector<Case> cases = {
      {"10.0.0.1:5000", "/etc/containerd/certs.d/10.0.0.1:5000", "http://10.0.0.1:5000"},
      {"HTTPS://reg.example:443", "/etc/containerd/certs.d/reg.example:443",
       "HTTPS://reg.example:443"},
      {"http://reg.example/sub/", "/etc/containerd/certs.d/reg.example/sub",
       "http://reg.example/sub/"},
  };
  for (const Case& c : cases) {
    auto f = registryHostFile(c.entry);
    ASSERT_TRUE(f) << c.entry;
    EXPECT_EQ(f->Dir, c.dir);
    EXPECT_EQ(f->Path, c.dir + "/hosts.toml");
    EXPECT_EQ(f->Server, c.server);
    EXPECT_EQ(f->Content, "server = \"" + c.server + "\"\n\n[host.\"" + c.server +
                              "\"]\n  skip_verify = true\n");
  }
  // The first three contain "..", and the others leave no element after the scheme, the empty
  // parts and "." are dropped.
  for (std::string entry : {"..", "../../etc/cron.d", "http://a/../../x", "", "https://", "./"}) {
    EXPECT_FALSE(registryHostFile(entry)) << entry;
  }
}

TEST_F(ContainerdConfigTest, HostFilesGoThroughBase64AndBadValuesStopEverything) {
  FakeRunner runner;
  // Version 1.21.0 is below the 1.22.0 limit, so the list has no port edits.
  for (const Args& e : Edits(true, false, false)) runner.Expect(e);
  // "server = \"http://r:5000\"\n\n[host.\"http://r:5000\"]\n  skip_verify = true\n"
  runner
      .Expect({"/bin/bash", "-c",
               "sudo mkdir -p /etc/containerd/certs.d/r:5000 && printf %s "
               "\"c2VydmVyID0gImh0dHA6Ly9yOjUwMDAiCgpbaG9zdC4iaHR0cDovL3I6NTAwMCJdCiAgc2tpcF92"
               "ZXJpZnkgPSB0cnVlCg==\" | base64 -d | sudo tee "
               "/etc/containerd/certs.d/r:5000/hosts.toml"})
      .Exit(1);
  // All edits pass and the host file command exits with 1, so the error must carry the prefix of
  // that last step.
  EXPECT_THAT(generateContainerdConfig(runner, "", V("1.21.0"), "systemd", {"r:5000"}, false)
                  .error()
                  .Text(),
              testing::StartsWith("unable to generate insecure registry cfg: "));

  // An address that is data for the shell stays data.
  FakeRunner quoted;
  for (const Args& e : Edits(true, false, false)) quoted.Expect(e);
  auto f = registryHostFile("it's:5000");
  ASSERT_TRUE(f);
  // The path is single-quoted for the shell, and the quote inside it is written as '\'' to close,
  // escape and reopen the string.
  quoted.Expect(
      {"/bin/bash", "-c",
       "sudo mkdir -p '/etc/containerd/certs.d/it'\\''s:5000' && printf %s \"" +
           std::string("c2VydmVyID0gImh0dHA6Ly9pdCYjMzk7czo1MDAwIgoKW2hvc3QuImh0dHA6Ly9p"
                       "dCYjMzk7czo1MDAwIl0KICBza2lwX3ZlcmlmeSA9IHRydWUK") +
           "\" | base64 -d | sudo tee '/etc/containerd/certs.d/it'\\''s:5000/hosts.toml'"});
  EXPECT_TRUE(generateContainerdConfig(quoted, "", V("1.21.0"), "systemd", {"it's:5000"}, false));

  FakeRunner untouched;
  // The first registry is valid and the second is not. The refusal must still come before any
  // command, which the empty call list at the end confirms.
  EXPECT_THAT(
      generateContainerdConfig(untouched, "", V("1.21.0"), "systemd", {"ok:5000", "../x"}, false)
          .error()
          .Text(),
      testing::StartsWith("refusing insecure registry \"../x\""));
  // A '|' would end the replacement part of the sandbox_image expression, since sed uses it there
  // as the delimiter.
  EXPECT_THAT(
      generateContainerdConfig(untouched, "m.example/a|b", V("1.21.0"), "systemd", {}, false)
          .error()
          .Text(),
      testing::StartsWith("refusing pause image \"m.example/a|b/pause:3.9\""));
  EXPECT_TRUE(untouched.Calls().empty());
}

TEST_F(ContainerdConfigTest, EnableConfiguresForwardsAndRestarts) {
  // Fixes the answer of the systemd check, so that sysinit::New gives a manager that uses
  // systemctl, without a probe command that the runner does not expect.
  sysinit::SetCachedSystemdCheck(true);
  FakeRunner runner;
  ContainerdSettings settings;
  settings.KubernetesVersion = V("1.21.0");
  Containerd c(runner, sysinit::New(runner), settings);
  // The socket setting is empty, so the default containerd socket must appear in crictl's
  // configuration.
  runner.Expect({"/bin/bash", "-c",
                 "sudo mkdir -p /etc && printf %s \"runtime-endpoint: "
                 "unix:///run/containerd/containerd.sock\n\" | sudo tee /etc/crictl.yaml"});
  for (const Args& e : Edits(false, false, false)) runner.Expect(e);
  // Forwarding is set up after the edits and before the restart; the daemon-reload below belongs
  // to the manager's Restart.
  runner.Expect({"sudo", "sysctl", "net.bridge.bridge-nf-call-iptables"});
  runner.Expect({"sudo", "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"});
  runner.Expect({"sudo", "systemctl", "daemon-reload"});
  runner.Expect({"sudo", "systemctl", "restart", "containerd"});
  EXPECT_TRUE(c.Enable(false, "cgroupfs", false));
  // Clears the cached answer for later tests. It is reached even when the check above fails,
  // because EXPECT does not leave the test.
  sysinit::SetCachedSystemdCheck(std::nullopt);
}

}  // namespace
}  // namespace lindmoor::cruntime
