// The Docker manager against a real engine: the image operations run in a
// throw-away test node through the node runner.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "test/support/node_runner.h"

namespace lindmoor::cruntime {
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

class DockerNodeTest : public ::testing::Test {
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
    dir_ = Sh("mktemp -d /tmp/dockernode.XXXXXX");
    ASSERT_EQ(
        std::system(
            (testnode_ + " up " + dir_ + " " + std::to_string(::getpid()) + " >/dev/null").c_str()),
        0);
    runner_ = test::support::NewNodeRunner(Sh(testnode_ + " pid " + dir_));
    ASSERT_EQ(std::system((testnode_ + " exec " + dir_ +
                           " sh -c 'tar -C /opt/busybox -c . | docker import - busybox:local'"
                           " >/dev/null")
                              .c_str()),
              0);
    Config config;
    config.Type = "docker";
    config.Runner = runner_.get();
    auto m = New(config);
    ASSERT_TRUE(m) << m.error().Text();
    docker_ = std::move(*m);
  }
  void TearDown() override {
    if (!dir_.empty()) (void)std::system((testnode_ + " down " + dir_).c_str());
  }

  std::string testnode_, dir_;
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

  ASSERT_EQ(std::system((testnode_ + " exec " + dir_ +
                         " sh -c 'mkdir -p /root/ctx && printf \"FROM busybox:local\\nLABEL "
                         "built=yes\\n\" > /root/ctx/Dockerfile'")
                            .c_str()),
            0);
  ASSERT_TRUE(docker_->BuildImage("/root/ctx", "", "example.test/built:1", false, {}, {}));
  EXPECT_TRUE(docker_->ImageExists("example.test/built:1", ""));
}

}  // namespace
}  // namespace lindmoor::cruntime
