// The Docker manager against a real engine: the image operations run in a
// throw-away test node through the node runner.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "test/support/node_runner.h"
#include "test/support/test_node.h"

namespace lindmoor::cruntime {
namespace {

class DockerNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = test::support::TestNode::Unavailable(); !why.empty()) {
      if (test::support::TestNode::InCI()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(node_.Up());
    runner_ = test::support::NewNodeRunner(node_.Pid());
    ASSERT_EQ(node_.Exec("sh -c 'tar -C /opt/busybox -c . | docker import - busybox:local'"
                         " >/dev/null"),
              0);
    Config config;
    config.Type = "docker";
    config.Runner = runner_.get();
    auto m = New(config);
    ASSERT_TRUE(m) << m.error().Text();
    docker_ = std::move(*m);
  }

  test::support::TestNode node_;
  std::unique_ptr<command::Runner> runner_;
  std::unique_ptr<Manager> docker_;
};

TEST_F(DockerNodeTest, ImagesAreTaggedSavedRemovedLoadedAndBuilt) {
  auto version = docker_->Version();
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_EQ(version->rfind("20.10.", 0), 0u) << *version;

  ASSERT_TRUE(docker_->TagImage("busybox:local", "example.test/tagged:1"));
  EXPECT_TRUE(docker_->ImageExists("example.test/tagged:1", ""));
  auto images = docker_->ListImages({});
  ASSERT_TRUE(images) << images.error().Text();
  bool listed = false;
  for (const auto& image : *images) {
    for (const auto& tag : image.RepoTags) listed = listed || tag == "example.test/tagged:1";
  }
  EXPECT_TRUE(listed);

  ASSERT_TRUE(docker_->SaveImage("example.test/tagged:1", "/tmp/tagged.tar"));
  ASSERT_TRUE(docker_->RemoveImage("example.test/tagged:1"));
  EXPECT_FALSE(docker_->ImageExists("example.test/tagged:1", ""));
  ASSERT_TRUE(docker_->LoadImage("/tmp/tagged.tar"));
  EXPECT_TRUE(docker_->ImageExists("example.test/tagged:1", ""));

  // A failed save is a failure, not the success of the pipeline's last step.
  EXPECT_FALSE(docker_->SaveImage("no-such-image:1", "/tmp/none.tar"));

  ASSERT_EQ(node_.Exec("sh -c 'mkdir -p /root/ctx && printf \"FROM busybox:local\\nLABEL "
                       "built=yes\\n\" > /root/ctx/Dockerfile'"),
            0);
  ASSERT_TRUE(docker_->BuildImage("/root/ctx", "", "example.test/built:1", false, {}, {}));
  EXPECT_TRUE(docker_->ImageExists("example.test/built:1", ""));
}

}  // namespace
}  // namespace lindmoor::cruntime
