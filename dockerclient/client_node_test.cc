// The engine client against a real engine: Docker in a throw-away test node,
// reached over its Unix socket through the node's root.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "dockerclient/client.h"
#include "platform/httpclient/client.h"

namespace castwick::dockerclient {
namespace {

std::string Sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");  // NOLINT(cert-env33-c): fixed test commands
  if (p == nullptr) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class EngineNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool ci = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
    if (::geteuid() != 0) {
      if (ci) FAIL() << "the engine tests need root for a test node";
      GTEST_SKIP() << "the engine tests need root for a test node";
    }
    const char* src = std::getenv("HUSHGATE_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    testnode_ = std::string(src) + "/test/support/node/testnode";
    dir_ = Sh("mktemp -d /tmp/enginenode.XXXXXX");
    ASSERT_EQ(
        std::system(
            (testnode_ + " up " + dir_ + " " + std::to_string(::getpid()) + " >/dev/null").c_str()),
        0);
    root_ = "/proc/" + Sh(testnode_ + " pid " + dir_) + "/root";
    ASSERT_EQ(std::system((testnode_ + " exec " + dir_ +
                           " sh -c 'tar -C /opt/busybox -c . | docker import - busybox:local'"
                           " >/dev/null")
                              .c_str()),
              0);
    platform::httpclient::Init();
  }
  void TearDown() override {
    if (!dir_.empty()) (void)std::system((testnode_ + " down " + dir_).c_str());
  }
  std::string InNode(const std::string& cmd) { return Sh(testnode_ + " exec " + dir_ + " " + cmd); }

  std::string testnode_, dir_, root_;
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

  // The engine's own refusals come back as errors.
  EXPECT_FALSE(client->StartContainer("no-such-container", host));
  config.Image = "no-such-image:1";
  EXPECT_FALSE(client->CreateContainer(config, ""));
}

}  // namespace
}  // namespace castwick::dockerclient
