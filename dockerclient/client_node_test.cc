// The engine client against a real engine: Docker in a throw-away test node,
// reached over its Unix socket through the node's root.
#include <string>

#include <gtest/gtest.h>

#include "dockerclient/client.h"
#include "platform/httpclient/client.h"
#include "test/support/test_node.h"

namespace castwick::dockerclient {
namespace {

class EngineNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = test::support::TestNode::Unavailable(); !why.empty()) {
      if (test::support::TestNode::InCI()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(node_.Up());
    root_ = node_.Root();
    ASSERT_EQ(node_.Exec("sh -c 'tar -C /opt/busybox -c . | docker import - busybox:local'"
                         " >/dev/null"),
              0);
    platform::httpclient::Init();
  }
  std::string InNode(const std::string& cmd) { return node_.Output(cmd); }

  test::support::TestNode node_;
  std::string root_;
};

TEST_F(EngineNodeTest, VersionCreateAndStartOverTheSocket) {
  auto client = NewDockerClient("unix://" + root_ + "/run/docker.sock", std::nullopt);
  ASSERT_TRUE(client) << client.error().Text();
  auto version = client->Version();
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_EQ(version->Version.rfind("20.10.", 0), 0u) << version->Version;
  EXPECT_EQ(version->Os, "linux");

  ContainerConfig config;
  config.Image = "busybox:local";
  config.Cmd = std::vector<std::string>{"sleep", "1000000"};
  auto id = client->CreateContainer(config, "engine-test");
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(InNode("docker inspect -f '{{.State.Status}}' engine-test"), "created");
  HostConfig host;
  host.NetworkMode = "none";
  ASSERT_TRUE(client->StartContainer(*id, host));
  EXPECT_EQ(InNode("docker inspect -f '{{.State.Running}}' engine-test"), "true");
  // The engine answers 304 to the start of a running container: a success.
  auto again = client->StartContainer(*id, host);
  EXPECT_TRUE(again) << again.error().Text();

  // The engine's own refusals come back as errors.
  EXPECT_FALSE(client->StartContainer("no-such-container", host));
  config.Image = "no-such-image:1";
  EXPECT_FALSE(client->CreateContainer(config, ""));
}

TEST_F(EngineNodeTest, AnIdWithDotSegmentsReachesNoOtherContainer) {
  auto client = NewDockerClient("unix://" + root_ + "/run/docker.sock", std::nullopt);
  ASSERT_TRUE(client) << client.error().Text();
  ContainerConfig config;
  config.Image = "busybox:local";
  config.Cmd = std::vector<std::string>{"sleep", "1000000"};
  ASSERT_TRUE(client->CreateContainer(config, "target"));
  HostConfig host;
  host.NetworkMode = "none";
  // Cleaned by the engine's router, these would name "target" (or no
  // container at all); each is an error and leaves "target" as it was.
  for (const char* id : {"a/../target", "..", "."}) {
    EXPECT_FALSE(client->StartContainer(id, host)) << id;
  }
  EXPECT_EQ(InNode("docker inspect -f '{{.State.Status}}' target"), "created");
}

}  // namespace
}  // namespace castwick::dockerclient
