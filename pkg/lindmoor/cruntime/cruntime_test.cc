/*
 * Checks which runtime manager New builds from a Config, and the exact texts of container states,
 * list options and error records. The fixture sets the cached systemd answer to true, so New
 * settles on the systemd service manager without running a command, and a FakeRunner records
 * whatever is run. Where a test needs the settings New worked out, it casts the returned Manager
 * to its concrete class and reads them there. The tests outside the fixture use no runner.
 */
#include "pkg/lindmoor/cruntime/cruntime.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/lindmoor/cruntime/containerd.h"
#include "pkg/lindmoor/cruntime/crio.h"
#include "pkg/lindmoor/cruntime/docker.h"
#include "pkg/lindmoor/sysinit/sysinit.h"
#include "test/support/fake_runner.h"

namespace lindmoor::cruntime {
namespace {

using test::support::FakeRunner;

// Dereferences the parse result unchecked, so pass only texts that are valid versions.
platform::semver::Version V(const char* s) { return *platform::semver::Version::Parse(s); }

// The runner pointer is only stored here, so a test may pass nullptr to see how New reacts.
Config Cfg(std::string type, CommandRunner* runner, std::string socket = "",
           platform::semver::Version version = {}) {
  Config c;
  c.Type = std::move(type);
  c.Runner = runner;
  c.Socket = std::move(socket);
  c.KubernetesVersion = std::move(version);
  return c;
}

class NewTest : public testing::Test {
 protected:
  // The cached answer lives outside the fixture, so TearDown has to clear it or later tests would
  // inherit it.
  void SetUp() override { sysinit::SetCachedSystemdCheck(true); }
  void TearDown() override { sysinit::SetCachedSystemdCheck(std::nullopt); }
  FakeRunner runner_;
};

TEST_F(NewTest, ChoosesTheManagerByExactName) {
  struct Case {
    std::string type;
    std::string name;
  };
  // An empty type means docker, and "crio" and "cri-o" are two spellings of one manager. The name
  // reported back differs from the type, as in "crio" giving "CRI-O".
  for (const Case& c : std::vector<Case>{{"", "Docker"},
                                         {"docker", "Docker"},
                                         {"containerd", "containerd"},
                                         {"crio", "CRI-O"},
                                         {"cri-o", "CRI-O"}}) {
    auto m = New(Cfg(c.type, &runner_));
    ASSERT_TRUE(m) << c.type << ": " << m.error().Text();
    EXPECT_EQ((*m)->Name(), c.name) << c.type;
  }
  // With the systemd answer cached, building a manager runs no command at all.
  EXPECT_TRUE(runner_.Calls().empty());
}

TEST_F(NewTest, RefusesOtherNamesAfterTheServiceManagerProbe) {
  for (const char* type : {"Docker", "CRI-O", "podman"}) {
    // Cleared on each pass so that every name meets an empty cache and New has to probe. "Docker"
    // and "CRI-O" are names that managers report, yet they are refused as types, because matching
    // is case-sensitive.
    sysinit::SetCachedSystemdCheck(std::nullopt);
    FakeRunner runner;
    runner.Expect({"systemctl", "--version"});
    auto m = New(Cfg(type, &runner));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Text(), fmt::format("unknown runtime type: \"{}\"", type));
  }
}

TEST_F(NewTest, DockerModeFollowsTheKubernetesVersionAndTheSocket) {
  struct Case {
    std::string version;
    std::string socket;
    bool cri;
    std::string want_socket;
    std::string want_service;
  };
  // CRI mode comes either from the version or from a given socket. 1.24.0-alpha.0 already gets it,
  // although a pre-release sorts below 1.24.0, while 1.23.17 does not. At 1.20.0 the caller's own
  // socket switches it on, but the service name stays empty because New did not choose that
  // socket.
  std::vector<Case> cases = {
      {"1.24.0-alpha.0", "", true, "/var/run/cri-dockerd.sock", "cri-docker.socket"},
      {"1.25.3", "", true, "/var/run/cri-dockerd.sock", "cri-docker.socket"},
      {"1.23.17", "", false, "", ""},
      {"0.0.0", "", false, "", ""},
      {"1.20.0", "/run/my.sock", true, "/run/my.sock", ""},
  };
  for (const Case& c : cases) {
    auto m = New(Cfg("docker", &runner_, c.socket, V(c.version.c_str())));
    ASSERT_TRUE(m);
    auto* d = dynamic_cast<Docker*>(m->get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->UseCRI(), c.cri) << c.version;
    EXPECT_EQ(d->Settings().Socket, c.want_socket) << c.version;
    EXPECT_EQ(d->Settings().CRIService, c.want_service) << c.version;
    EXPECT_EQ(d->Init().Name(), "systemd");
  }
}

TEST_F(NewTest, PassesTheConfigurationOn) {
  Config config = Cfg("containerd", &runner_, "/run/c.sock", V("1.27.4"));
  config.NetworkPlugin = "cni";
  config.ImageRepository = "mirror.example/k8s";
  config.InsecureRegistry = {"10.0.0.1:5000"};
  config.GPUs = "all";
  auto c = New(config);
  ASSERT_TRUE(c);
  auto* containerd = dynamic_cast<Containerd*>(c->get());
  ASSERT_NE(containerd, nullptr);
  EXPECT_EQ(containerd->Settings().Socket, "/run/c.sock");
  // Compares addresses: the manager must refer to the caller's runner itself.
  EXPECT_EQ(&containerd->Runner(), &runner_);
  EXPECT_EQ(containerd->Settings().ImageRepository, "mirror.example/k8s");
  EXPECT_EQ(containerd->Settings().KubernetesVersion, V("1.27.4"));
  EXPECT_EQ(containerd->Settings().InsecureRegistry, std::vector<std::string>{"10.0.0.1:5000"});
  EXPECT_EQ(containerd->Init().Name(), "systemd");

  // Only the type changes, so the same socket and version now reach a Docker manager and put it in
  // CRI mode.
  config.Type = "docker";
  auto d = New(config);
  ASSERT_TRUE(d);
  auto* docker = dynamic_cast<Docker*>(d->get());
  ASSERT_NE(docker, nullptr);
  EXPECT_EQ(docker->Settings().NetworkPlugin, "cni");
  EXPECT_EQ(docker->Settings().GPUs, "all");
  EXPECT_TRUE(docker->UseCRI());

  // A null runner comes back as an error value and no manager is made.
  EXPECT_EQ(New(Cfg("docker", nullptr)).error().Text(), "runtime manager: no command runner given");
}

TEST(ContainerStateTest, Texts) {
  EXPECT_EQ(String(ContainerState::All), "all");
  EXPECT_EQ(String(ContainerState::Running), "running");
  EXPECT_EQ(String(ContainerState::Paused), "paused");
}

TEST(ListContainersOptionsTest, PrintsWithFieldNamesAndTellsAbsentFromEmpty) {
  ListContainersOptions o{.State = ContainerState::Paused,
                          .Name = "",
                          .Namespaces = std::vector<std::string>{"kube-system", "default"}};
  EXPECT_EQ(fmt::format("{}", o), "{State:paused Name: Namespaces:[kube-system default]}");
  // Present but empty differs from absent: Docker's plain listing returns nothing for an empty
  // list and applies no namespace filter when the list is absent.
  o.Namespaces = std::vector<std::string>{};
  EXPECT_EQ(fmt::format("{}", o), "{State:paused Name: Namespaces:[]}");
  o.Namespaces.reset();
  EXPECT_EQ(fmt::format("{}", o), "{State:paused Name: Namespaces:<nil>}");
}

TEST(ErrorRecordsTest, TextsAndDetails) {
  // The arguments are name, installed, required in neither the order of the text nor that of the
  // checks: the required version is passed second and the installed one third.
  platform::Error version = NewErrServiceVersion("kernel", "5.11", "5.4.0");
  EXPECT_EQ(version.Text(), "service \"kernel\" version is 5.4.0. Required: 5.11");
  const ErrServiceVersion* v = version.As<ErrServiceVersion>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Installed, "5.4.0");
  EXPECT_EQ(v->Required, "5.11");

  platform::Error missing = NewErrISOFeature("lz4");
  EXPECT_EQ(missing.Text(), "lz4");
  ASSERT_NE(missing.As<ErrISOFeature>(), nullptr);
  EXPECT_EQ(missing.As<ErrISOFeature>()->missing, "lz4");

  Init();
  EXPECT_EQ(ErrContainerRuntimeNotRunning().Text(), "container runtime is not running");
  EXPECT_EQ(containerdMinVersion(), V("1.4.0"));
}

}  // namespace
}  // namespace lindmoor::cruntime
