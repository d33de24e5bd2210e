/*
 * Checks the generated Docker and cri-dockerd files as text, and the commands around them as
 * scripts for a fake runner, so that no engine is needed. The first tests take one function at a
 * time; those on DockerEnableTest drive Enable as a whole and spell out the commands it sends.
 * State that outlives a test is put back by hand: the add-on rows, the pause image source and the
 * cached systemd check.
 */
#include "pkg/lindmoor/cruntime/docker_config.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/assets/addons.h"
#include "pkg/lindmoor/cruntime/docker.h"
#include "pkg/lindmoor/cruntime/pause_image.h"
#include "pkg/lindmoor/sysinit/sysinit.h"
#include "platform/clock/clock.h"
#include "test/support/fake_runner.h"
#include "test/support/systemd_services.h"

namespace lindmoor::cruntime {
namespace {

using test::support::FakeRunner;
using test::support::SystemdServices;

// Compared as whole text, so a changed key order or an added blank fails the tests that use it.
constexpr const char* kPlainSystemd =
    R"({"exec-opts":["native.cgroupdriver=systemd"],"log-driver":"json-file",)"
    R"("log-opts":{"max-size":"100m"},"storage-driver":"overlay2"})";

TEST(DockerDaemonJSONTest, KeysInOrderAndTheNvidiaRuntime) {
  const std::string nvidia =
      R"({"exec-opts":["native.cgroupdriver=cgroupfs"],"log-driver":"json-file",)"
      R"("log-opts":{"max-size":"100m"},"storage-driver":"overlay2","default-runtime":"nvidia",)"
      R"("runtimes":{"nvidia":{"path":"/usr/bin/nvidia-container-runtime","runtimeArgs":null}}})";
  const std::string plain_cgroupfs =
      R"({"exec-opts":["native.cgroupdriver=cgroupfs"],"log-driver":"json-file",)"
      R"("log-opts":{"max-size":"100m"},"storage-driver":"overlay2"})";
  // Each row is cgroup driver, GPU choice and wanted text. "NVIDIA" ends in the plain text because
  // the match is exact, "amd" because AMD adds no runtime to daemon.json.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"systemd", "", kPlainSystemd},
      {"cgroupfs", "nvidia", nvidia},
      {"cgroupfs", "all", nvidia},
      {"cgroupfs", "nvidia.com", nvidia},
      {"cgroupfs", "NVIDIA", plain_cgroupfs},
      {"cgroupfs", "amd", plain_cgroupfs},
  };
  for (const auto& [driver, gpus, want] : cases) {
    EXPECT_EQ(*dockerDaemonJSON(driver, gpus), want) << gpus;
  }
  EXPECT_FALSE(dockerDaemonJSON("\xff", ""));  // not UTF-8: an error, not an exception
}

TEST(ConfigureDockerTest, CopiesDaemonJSONAndRefusesAnEmptyDriver) {
  FakeRunner runner;
  Docker d(runner, SystemdServices(runner));
  EXPECT_EQ(d.configureDocker("").error().Text(),
            "unable to configure docker to use unknown cgroup driver");
  runner.ExpectCopy("/etc/docker/daemon.json");
  ASSERT_TRUE(d.configureDocker("systemd"));
  // A count of one shows that the refused call above sent the runner nothing.
  ASSERT_EQ(runner.Calls().size(), 1u);
  EXPECT_EQ(runner.Calls()[0].content, kPlainSystemd);
  EXPECT_EQ(runner.Calls()[0].permissions, "0644");
}

// The two GPU rows of the add-on table, put back as they were after each
// test, since the table lives for the process.
class GPURowsTest : public testing::Test {
 protected:
  static constexpr const char* kNvidia = "nvidia-device-plugin";
  static constexpr const char* kAmd = "amd-gpu-device-plugin";
  // Saves copies, NVIDIA first and AMD second; Restore relies on that order.
  void SetUp() override { saved_ = {assets::Addons().at(kNvidia), assets::Addons().at(kAmd)}; }
  void TearDown() override { Restore(); }
  void Restore() {
    assets::Addons().at(kNvidia) = saved_.at(0);
    assets::Addons().at(kAmd) = saved_.at(1);
  }
  std::vector<assets::Addon> saved_;
};

TEST_F(GPURowsTest, ConfigureDockerSwitchesOnTheChosenGPUsDevicePlugin) {
  struct Case {
    std::string gpus;
    bool nvidia, amd, runtime;
  };
  const std::vector<Case> cases = {
      {"nvidia", true, false, true},     {"all", true, false, true},
      {"nvidia.com", true, false, true}, {"amd", false, true, false},
      {"NVIDIA", false, false, false},   {"", false, false, false},
  };
  for (const Case& c : cases) {
    // A row switched on by one case would still be on in the next.
    Restore();
    // Were a row on from the start, the checks below for an enabled plug-in would pass without
    // configureDocker doing anything.
    ASSERT_FALSE(assets::Addons().at(kNvidia).Enabled());
    ASSERT_FALSE(assets::Addons().at(kAmd).Enabled());
    FakeRunner runner;
    runner.ExpectCopy("/etc/docker/daemon.json");
    DockerSettings settings;
    settings.GPUs = c.gpus;
    Docker d(runner, SystemdServices(runner), settings);
    ASSERT_TRUE(d.configureDocker("cgroupfs")) << c.gpus;
    EXPECT_EQ(assets::Addons().at(kNvidia).Enabled(), c.nvidia) << c.gpus;
    EXPECT_EQ(assets::Addons().at(kAmd).Enabled(), c.amd) << c.gpus;
    ASSERT_EQ(runner.Calls().size(), 1u);
    // Checked apart from the rows because "amd" separates the two: its add-on goes on while
    // daemon.json names no default runtime.
    EXPECT_EQ(runner.Calls()[0].content.find("\"default-runtime\":\"nvidia\"") != std::string::npos,
              c.runtime)
        << c.gpus;
  }
  // An empty driver is refused before any row changes.
  Restore();
  FakeRunner runner;  // scripted with nothing: any command would fail the test
  DockerSettings settings;
  settings.GPUs = "nvidia";
  Docker d(runner, SystemdServices(runner), settings);
  EXPECT_FALSE(d.configureDocker(""));
  EXPECT_FALSE(assets::Addons().at(kNvidia).Enabled());
}

// With two line ends one is left over, and blanks around the path stay. criDockerdDropIn refuses
// both results, so an odd answer from "which" ends in an error and not in a changed unit.
TEST(GetCriDockerdPathTest, OneTrailingLineEndGoes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/local/bin/cri-dockerd\n", "/usr/local/bin/cri-dockerd"},
      {"/usr/bin/cri-dockerd\n\n", "/usr/bin/cri-dockerd\n"},
      {" /x ", " /x "},
  };
  for (const auto& [out, want] : cases) {
    FakeRunner runner;
    runner.Expect({"which", "cri-dockerd"}).Stdout(out);
    EXPECT_EQ(getCriDockerdPath(runner), want);
  }
  FakeRunner missing;
  missing.Expect({"which", "cri-dockerd"}).Exit(1);
  EXPECT_EQ(getCriDockerdPath(missing), "/usr/bin/cri-dockerd");
}

TEST(CriDockerdDropInTest, ThreeLinesAndNoMore) {
  // The empty plug-in name becomes cni. Comparing the whole text also pins that no line end
  // follows the last argument.
  EXPECT_EQ(*criDockerdDropIn("/usr/bin/cri-dockerd", "registry.k8s.io/pause:3.9", ""),
            "[Service]\nExecStart=\nExecStart=/usr/bin/cri-dockerd --container-runtime-endpoint "
            "fd:// --pod-infra-container-image=registry.k8s.io/pause:3.9 --network-plugin=cni "
            "--hairpin-mode=hairpin-veth");
  // The wanted text runs across the plug-in name into the extra argument, which shows that exactly
  // one blank parts them.
  EXPECT_THAT(*criDockerdDropIn("/x", "p:1", "kubenet"),
              testing::HasSubstr(" --network-plugin=kubenet --hairpin-mode"));
  // The next three put a line end into the image, the plug-in and the path in turn. Unrefused,
  // this first one would give the unit an ExecStartPre line of its own.
  EXPECT_FALSE(criDockerdDropIn("/x", "p:1\nExecStartPre=/bin/evil", "cni"));
  EXPECT_FALSE(criDockerdDropIn("/x", "p:1", "cni\nUser=root"));
  EXPECT_FALSE(criDockerdDropIn("/usr/bin/cri-dockerd\n", "p:1", "cni"));
}

TEST(GenerateCRIDockerdConfigTest, WritesTheDropIn) {
  // The tag depends on the minor version and the prefix on the mirror, so the image found in the
  // drop-in shows that both arguments got through: 1.27.1 with mirror.example gives
  // mirror.example/pause:3.9.
  SetPauseImageSource([](const platform::semver::Version& v, const std::string& mirror) {
    return (mirror.empty() ? std::string("registry.k8s.io") : mirror) +
           "/pause:" + (v.Minor >= 27 ? "3.9" : "3.6");
  });
  FakeRunner runner;
  runner.Expect({"which", "cri-dockerd"}).Exit(1);
  runner.Expect({"sudo", "mkdir", "-p", "/etc/systemd/system/cri-docker.service.d"});
  runner.ExpectCopy("/etc/systemd/system/cri-docker.service.d/10-cni.conf");
  ASSERT_TRUE(generateCRIDockerdConfig(runner, "mirror.example",
                                       *platform::semver::Version::Parse("1.27.1"), ""));
  // Call 2 is the copy, behind "which" at 0 and mkdir at 1. The blank at the end of the wanted
  // text makes sure that the tag stops at 3.9.
  EXPECT_THAT(
      runner.Calls()[2].content,
      testing::HasSubstr("ExecStart=/usr/bin/cri-dockerd --container-runtime-endpoint fd:// "
                         "--pod-infra-container-image=mirror.example/pause:3.9 "));
  EXPECT_EQ(runner.Calls()[2].permissions, "0644");

  // The failed "which" doesn't end the call, since the fixed path takes over. The failed mkdir
  // does, before the copy, for which nothing is scripted.
  FakeRunner failing;
  failing.Expect({"which", "cri-dockerd"}).Exit(1);
  failing.Expect({"sudo", "mkdir", "-p", "/etc/systemd/system/cri-docker.service.d"}).Exit(1);
  EXPECT_THAT(generateCRIDockerdConfig(failing, "", {}, "").error().Text(),
              testing::StartsWith("failed to create directory: "));

  // A plug-in name that would add lines to the unit is refused before any
  // command runs, the look-up of cri-dockerd included.
  FakeRunner untouched;
  EXPECT_THAT(generateCRIDockerdConfig(untouched, "", {}, "cni\nUser=root").error().Text(),
              testing::StartsWith("refusing network plug-in "));
  EXPECT_TRUE(untouched.Calls().empty());
  SetPauseImageSource(nullptr);
}

using Args = std::vector<std::string>;

// Puts sudo and systemctl in front: {"restart", "docker"} becomes sudo, systemctl, restart,
// docker.
Args Systemctl(std::vector<std::string> rest) {
  Args a = {"sudo", "systemctl"};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

// Holds the script parts that the Enable tests share. Each helper adds its commands to the runner
// in the order in which Enable is to send them, so a test must call the helpers in that order too.
class DockerEnableTest : public testing::Test {
 protected:
  void SetUp() override {
    // With the answer cached as true, the scripts need no command that asks whether the machine
    // runs systemd.
    sysinit::SetCachedSystemdCheck(true);
    SetPauseImageSource([](const platform::semver::Version&, const std::string&) {
      return std::string("registry.k8s.io/pause:3.9");
    });
  }
  void TearDown() override {
    SetPauseImageSource(nullptr);
    sysinit::SetCachedSystemdCheck(std::nullopt);
  }
  // One restart is three commands: reset-failed clears a failed state and the count of starts,
  // which could otherwise make systemd refuse another start, and daemon-reload makes it read unit
  // files written since its last load.
  void ExpectRestart(FakeRunner& runner, const std::string& svc) {
    runner.Expect(Systemctl({"reset-failed", svc}));
    runner.Expect(Systemctl({"daemon-reload"}));
    runner.Expect(Systemctl({"restart", svc}));
  }
  // Everything before the engine's restart, for the socket `socket`.
  void ExpectConfiguration(FakeRunner& runner, const std::string& socket) {
    // The line end is a real one inside the shell's double quotes, so printf %s writes it as it
    // stands and the file ends with it.
    runner.Expect({"/bin/bash", "-c",
                   "sudo mkdir -p /etc && printf %s \"runtime-endpoint: unix://" + socket +
                       "\n\" | sudo tee /etc/crictl.yaml"});
    runner.Expect({"which", "cri-dockerd"}).Exit(1);
    runner.Expect({"sudo", "mkdir", "-p", "/etc/systemd/system/cri-docker.service.d"});
    runner.ExpectCopy("/etc/systemd/system/cri-docker.service.d/10-cni.conf");
    // systemd won't start a masked unit, so docker.service is unmasked before the restart that
    // follows.
    runner.Expect(Systemctl({"unmask", "docker.service"}));
    runner.Expect(Systemctl({"enable", "docker.socket"}));
    // The engine reads daemon.json when it starts, so the copy has to come before the restart.
    runner.ExpectCopy("/etc/docker/daemon.json");
  }
};

TEST_F(DockerEnableTest, PlainModeWaitsForTheEngineWithBackOff) {
  // The wait between tries runs on this clock, so the test takes no real time and can check at the
  // end that there was a wait.
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock use(clock);
  FakeRunner runner;
  Docker d(runner, sysinit::New(runner));
  // The manager gets no settings here, so this is its default socket path.
  ExpectConfiguration(runner, "/var/run/dockershim.sock");
  ExpectRestart(runner, "docker");
  // 3 is the status systemctl gives for a unit that isn't active. It makes Enable wait and go
  // through the whole restart again, reset-failed included; the second probe succeeds and ends the
  // loop.
  runner.Expect(Systemctl({"is-active", "--quiet", "service", "docker"})).Exit(3);
  ExpectRestart(runner, "docker");
  runner.Expect(Systemctl({"is-active", "--quiet", "service", "docker"}));
  ASSERT_TRUE(d.Enable(false, "systemd", false));
  EXPECT_GT(clock.Slept(), platform::clock::Duration::zero());
}

TEST_F(DockerEnableTest, CRIModeRestartsCriDockerdAfterTheEngine) {
  FakeRunner runner;
  DockerSettings settings;
  settings.Socket = "/var/run/cri-dockerd.sock";
  settings.CRIService = "cri-docker.socket";
  Docker d(runner, sysinit::New(runner), settings);
  ExpectConfiguration(runner, "/var/run/cri-dockerd.sock");
  ExpectRestart(runner, "docker");
  runner.Expect(Systemctl({"is-active", "--quiet", "service", "docker"}));
  // The probes decide what is stopped: the socket is active and gets a stop, while the service
  // answers 3 and gets none.
  runner.Expect(Systemctl({"is-active", "--quiet", "service", "cri-docker.socket"}));
  runner.Expect(Systemctl({"stop", "cri-docker.socket"}));
  runner.Expect(Systemctl({"is-active", "--quiet", "service", "cri-docker.service"})).Exit(3);
  runner.Expect(Systemctl({"unmask", "cri-docker.socket"}));
  runner.Expect(Systemctl({"enable", "cri-docker.socket"}));
  runner.Expect(Systemctl({"daemon-reload"}));
  runner.Expect(Systemctl({"restart", "cri-docker.socket"}));
  // The service comes last, once the engine is active and the socket is back, and is probed after
  // its restart as the engine was.
  ExpectRestart(runner, "cri-docker.service");
  runner.Expect(Systemctl({"is-active", "--quiet", "service", "cri-docker.service"}));
  ASSERT_TRUE(d.Enable(false, "systemd", false));
}

TEST_F(DockerEnableTest, AnOldKernelStopsARootlessEnableAtOnce) {
  FakeRunner runner;
  Docker d(runner, sysinit::New(runner));
  runner.Expect({"uname", "-r"}).Stdout("5.4.0\n");
  // The shell sorts both versions and keeps the lower. It has to be a version sort: 5.4.0 is below
  // 5.11 because 4 is less than 11, while a plain text sort would put 5.11 first.
  runner.Expect({"sh", "-euc", "(echo 5.4.0; echo 5.11) | sort -V | head -n1"}).Stdout("5.4.0\n");
  // The last argument asks for rootless mode. Nothing is scripted after the version check, so a
  // configuration command sent in spite of the old kernel would fail the test.
  platform::Status st = d.Enable(false, "systemd", true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "kernel >= 5.11 is required for rootless mode: service \"kernel\" version is 5.4.0. "
            "Required: 5.11");
  // The typed error stays reachable as the cause, so a caller can tell a version that is too old
  // from other failures without reading the text.
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_NE(st.error().Cause()->As<ErrServiceVersion>(), nullptr);
}

}  // namespace
}  // namespace lindmoor::cruntime
