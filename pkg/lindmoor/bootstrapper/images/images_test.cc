#include "pkg/lindmoor/bootstrapper/images/images.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/constants/constants.h"
#include "test/support/temp_dir.h"

namespace lindmoor::bootstrapper::images {
namespace {

using ::testing::ElementsAre;

class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any download asked for is recorded and fails, as it would offline.
    SetKubeadmFetcher([this](std::string_view version, std::string_view os,
                             std::string_view arch) -> platform::Result<std::string> {
      fetched_.push_back(fmt::format("{} {} {}", version, os, arch));
      return platform::Error("offline");
    });
  }
  void TearDown() override { SetKubeadmFetcher(nullptr); }

  std::vector<std::string> fetched_;
};

platform::semver::Version Ver(std::string_view s) { return *platform::semver::Version::Parse(s); }

TEST_F(ImagesTest, AListedVersionTakesItsTagsFromTheTableWithoutADownload) {
  for (std::string_view version : {"v1.30.0", "1.30.0"}) {
    auto list = Kubeadm("", version);
    ASSERT_TRUE(list) << list.error().Text();
    EXPECT_THAT(*list, ElementsAre("registry.k8s.io/kube-apiserver:v1.30.0",
                                   "registry.k8s.io/kube-controller-manager:v1.30.0",
                                   "registry.k8s.io/kube-scheduler:v1.30.0",
                                   "registry.k8s.io/kube-proxy:v1.30.0",
                                   "registry.k8s.io/pause:3.9", "registry.k8s.io/etcd:3.5.12-0",
                                   "registry.k8s.io/coredns/coredns:v1.11.1",
                                   "gcr.io/k8s-lindmoor/storage-provisioner:v5"));
  }
  auto pre = Kubeadm("example.com/mirror/", "v1.20.0-beta.1");
  ASSERT_TRUE(pre);
  EXPECT_THAT(*pre, ElementsAre("example.com/mirror/kube-apiserver:v1.20.0-beta.1",
                                "example.com/mirror/kube-controller-manager:v1.20.0-beta.1",
                                "example.com/mirror/kube-scheduler:v1.20.0-beta.1",
                                "example.com/mirror/kube-proxy:v1.20.0-beta.1",
                                "example.com/mirror/pause:3.2", "example.com/mirror/etcd:3.4.13-0",
                                "example.com/mirror/coredns:1.7.0",
                                "example.com/mirror/k8s-lindmoor/storage-provisioner:v5"));
  EXPECT_TRUE(fetched_.empty());
}

TEST_F(ImagesTest, RefusesOnlyVersionsItCannotServe) {
  struct Case {
    std::string version;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"v2.0.0", "version too new: 2.0.0"},
      {"v1.11.9", "version too old: 1.11.9"},
      {"v1.12.0-alpha.0", ""},
      {"vv1.30.0", "semver: "},
      {"1.30", "semver: "},
      {"", "semver: "},
  };
  for (const Case& c : cases) {
    auto list = Kubeadm("", c.version);
    if (c.error.empty()) {
      EXPECT_TRUE(list) << c.version << ": " << list.error().Text();
    } else {
      ASSERT_FALSE(list) << c.version;
      EXPECT_THAT(list.error().Text(), ::testing::StartsWith(c.error)) << c.version;
    }
  }
}

TEST_F(ImagesTest, CoreDNSNameByVersionAndUnderTheAliyunMirror) {
  const std::string aliyun(constants::AliyunMirror);
  struct Case {
    std::string mirror, version, coredns, provisioner;
  };
  const Case cases[] = {
      {"", "v1.20.15", "registry.k8s.io/coredns:1.7.0",
       "gcr.io/k8s-lindmoor/storage-provisioner:v5"},
      {"", "v1.21.0-alpha.1", "registry.k8s.io/coredns/coredns:v1.8.0",
       "gcr.io/k8s-lindmoor/storage-provisioner:v5"},
      {aliyun, "v1.20.15", aliyun + "/coredns:1.7.0", aliyun + "/storage-provisioner:v5"},
      {aliyun + "/", "v1.34.0", aliyun + "/coredns/coredns:v1.12.1",
       aliyun + "/k8s-lindmoor/storage-provisioner:v5"},
      {aliyun, "v1.34.0", aliyun + "/coredns:v1.12.1", aliyun + "/storage-provisioner:v5"},
  };
  for (const Case& c : cases) {
    auto list = Kubeadm(c.mirror, c.version);
    ASSERT_TRUE(list) << c.version;
    EXPECT_EQ((*list)[6], c.coredns) << c.mirror << " " << c.version;
    EXPECT_EQ((*list)[7], c.provisioner) << c.mirror << " " << c.version;
  }
}

TEST_F(ImagesTest, AnUnlistedVersionFallsBackToItsMinorVersionThenToDefaults) {
  auto patch = Kubeadm("", "v1.30.15");
  ASSERT_TRUE(patch);
  EXPECT_EQ((*patch)[4], "registry.k8s.io/pause:3.9");
  EXPECT_EQ((*patch)[5], "registry.k8s.io/etcd:3.5.15-0");
  EXPECT_EQ((*patch)[6], "registry.k8s.io/coredns/coredns:v1.11.3");

  auto minor = Kubeadm("", "v1.35.0");
  ASSERT_TRUE(minor);
  EXPECT_EQ((*minor)[4], "registry.k8s.io/pause:3.9");
  EXPECT_EQ((*minor)[5], "registry.k8s.io/etcd:3.5.7-0");
  EXPECT_EQ((*minor)[6], "registry.k8s.io/coredns/coredns:v1.10.1");
  // One download attempt for each image looked up, with the version's own key.
  EXPECT_THAT(fetched_,
              ::testing::Each(::testing::AnyOf("v1.30.15 linux amd64", "v1.35.0 linux amd64")));
  EXPECT_EQ(fetched_.size(), 6u);

  // 1.3 is its own minor version, not the prefix of 1.34: its newest release
  // has no row, so the default holds.
  EXPECT_EQ(Pause(Ver("1.3.11"), ""), "registry.k8s.io/pause:3.9");
  EXPECT_EQ(Pause(Ver("1.34.1"), ""), "registry.k8s.io/pause:3.10.1");
}

TEST_F(ImagesTest, AnUnlistedVersionAsksItsOwnKubeadm) {
  test::support::TempDir dir;
  const auto script = dir / "kubeadm";
  std::ofstream(script) << "#!/bin/sh\n"
                           "[ \"$*\" = 'config images list' ] || exit 3\n"
                           "echo registry.k8s.io/kube-apiserver:v1.35.0\n"
                           "echo registry.k8s.io/pause:3.11\n"
                           "echo localhost:5000/etcd:3.6.5-0\n"
                           "echo registry.k8s.io/coredns/coredns:v1.13.0\n";
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  SetKubeadmFetcher([&](std::string_view version, std::string_view os,
                        std::string_view arch) -> platform::Result<std::string> {
    fetched_.push_back(fmt::format("{} {} {}", version, os, arch));
    return script.string();
  });
  auto list = Kubeadm("", "v1.35.0");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[4], "registry.k8s.io/pause:3.11");
  // A line that does not split into name and tag is not believed.
  EXPECT_EQ((*list)[5], "registry.k8s.io/etcd:3.5.7-0");
  EXPECT_EQ((*list)[6], "registry.k8s.io/coredns/coredns:v1.13.0");
  EXPECT_EQ(fetched_.size(), 3u);
  EXPECT_EQ(fetched_[0], "v1.35.0 linux amd64");
}

}  // namespace
}  // namespace lindmoor::bootstrapper::images
