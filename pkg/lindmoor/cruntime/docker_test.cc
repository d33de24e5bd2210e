#include "pkg/lindmoor/cruntime/docker.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "test/support/fake_runner.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using Namespaces = std::optional<std::vector<std::string>>;
using test::support::FakeRunner;

// The options of a listing; designated initialisers would leave fields out.
ListContainersOptions Opts(ContainerState state, std::string name = "",
                           std::optional<std::vector<std::string>> namespaces = std::nullopt) {
  ListContainersOptions o;
  o.State = state;
  o.Name = std::move(name);
  o.Namespaces = std::move(namespaces);
  return o;
}

class DockerTest : public testing::Test {
 protected:
  DockerTest() { docker_.Runner = &runner_; }
  FakeRunner runner_;
  Docker docker_;
};

TEST_F(DockerTest, TheDaemonsThreeListings) {
  struct Case {
    ContainerState state;
    Namespaces namespaces;
    Args command;
  };
  std::vector<Case> cases = {
      {ContainerState::Paused,
       std::vector<std::string>{"kube-system"},
       {"docker", "ps", "--filter", "status=paused", "--filter=name=k8s_.*_(kube-system)_",
        "--format={{.ID}}"}},
      {ContainerState::Running,
       std::vector<std::string>{"kube-system"},
       {"docker", "ps", "--filter", "status=running", "--filter=name=k8s_.*_(kube-system)_",
        "--format={{.ID}}"}},
      {ContainerState::Paused,
       std::nullopt,
       {"docker", "ps", "--filter", "status=paused", "--filter=name=k8s_", "--format={{.ID}}"}},
  };
  for (const Case& c : cases) runner_.Expect(c.command).Stdout("abc\n");
  for (const Case& c : cases) {
    auto ids = docker_.ListContainers(Opts(c.state, "", c.namespaces));
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, Args{"abc"});
  }
}

TEST_F(DockerTest, FiltersByStateNameAndSeveralNamespaces) {
  runner_.Expect({"docker", "ps", "-a", "--filter=name=k8s_etcd.*_(kube-system|kube-public)_",
                  "--format={{.ID}}"});
  runner_.Expect({"docker", "ps", "--filter=name=k8s_", "--format={{.ID}}"});
  EXPECT_TRUE(docker_.ListContainers(
      Opts(ContainerState::All, "etcd", std::vector<std::string>{"kube-system", "kube-public"})));
  // A state outside the three adds no state argument.
  EXPECT_TRUE(docker_.ListContainers(Opts(static_cast<ContainerState>(7))));
}

TEST_F(DockerTest, ReadsEveryNonEmptyLine) {
  runner_.Expect({"docker", "ps", "-a", "--filter=name=k8s_", "--format={{.ID}}"})
      .Stdout("a1\n\nb2\n");
  runner_.Expect({"docker", "ps", "-a", "--filter=name=k8s_", "--format={{.ID}}"});
  EXPECT_EQ(*docker_.ListContainers({}), (Args{"a1", "b2"}));
  EXPECT_THAT(*docker_.ListContainers({}), testing::IsEmpty());
}

TEST_F(DockerTest, AnEmptyNamespaceListMatchesNothingAndRunsNothing) {
  auto ids = docker_.ListContainers(Opts(ContainerState::Paused, "", std::vector<std::string>{}));
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  EXPECT_TRUE(runner_.Calls().empty());
}

TEST_F(DockerTest, AFailedListingIsWrapped) {
  runner_.Expect({"docker", "ps", "-a", "--filter=name=k8s_", "--format={{.ID}}"})
      .Stderr("Cannot connect to the Docker daemon")
      .Exit(1);
  auto ids = docker_.ListContainers({});
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().Text(),
            "docker: docker ps -a --filter=name=k8s_ --format={{.ID}}: exit status 1\n"
            "stdout:\n\nstderr:\nCannot connect to the Docker daemon");
}

TEST_F(DockerTest, PausesAndUnpausesInOneCommand) {
  auto log = platform::log::CaptureDiagnostic();
  runner_.Expect({"docker", "pause", "a", "b"});
  runner_.Expect({"docker", "unpause", "a", "b"}).Exit(1);
  EXPECT_TRUE(docker_.PauseContainers({"a", "b"}));
  platform::Status st = docker_.UnpauseContainers({"a", "b"});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), testing::StartsWith("docker: docker unpause a b: exit status 1"));
  EXPECT_EQ(log.sink().Texts(), (Args{"Pausing containers: [a b]", "Unpausing containers: [a b]"}));
  // An empty list runs nothing.
  EXPECT_TRUE(docker_.PauseContainers({}));
  EXPECT_TRUE(docker_.UnpauseContainers({}));
  EXPECT_EQ(runner_.Calls().size(), 2u);
}

TEST_F(DockerTest, CRIModeUsesCrictlAndRuncAtTheirDefaultRoot) {
  docker_.UseCRI = true;
  docker_.Socket = "/var/run/cri-dockerd.sock";
  runner_.Expect({"sudo", "crictl", "ps", "-a", "--quiet"}).Stdout("c1\n");
  runner_.Expect({"sudo", "runc", "list", "-f", "json"})
      .Stdout(R"([{"id":"c1","status":"running"}])");
  runner_.Expect({"sudo", "runc", "pause", "c1"});
  runner_.Expect({"sudo", "runc", "resume", "c1"});
  EXPECT_EQ(*docker_.ListContainers(Opts(ContainerState::Running)), Args{"c1"});
  EXPECT_TRUE(docker_.PauseContainers({"c1"}));
  EXPECT_TRUE(docker_.UnpauseContainers({"c1"}));
}

}  // namespace
}  // namespace lindmoor::cruntime
