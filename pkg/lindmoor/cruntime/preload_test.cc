/*
 * Runs the managers' Preload and the two image checks against a fake runner that is given the
 * expected commands and their replies. The fixture puts a small archive file where the download
 * code looks for it, so the code under test takes its usual path without a network or a real
 * runtime. Tests that reach the extraction share one script of lookup, copy, unpack and removal,
 * and differ in what comes before and after it.
 */
#include "pkg/lindmoor/cruntime/preload.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/bootstrapper/images/images.h"
#include "pkg/lindmoor/cruntime/containerd.h"
#include "pkg/lindmoor/cruntime/crio.h"
#include "pkg/lindmoor/cruntime/docker.h"
#include "pkg/lindmoor/download/download.h"
#include "pkg/lindmoor/sysinit/sysinit.h"
#include "platform/settings/settings.h"
#include "test/support/fake_runner.h"
#include "test/support/temp_dir.h"

namespace lindmoor::cruntime {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using test::support::Call;
using test::support::FakeRunner;

// Has to match the command in preloadArchive word for word, the target path included.
const Args kTar = {
    "sudo", "tar",  "--xattrs", "--xattrs-include",  "security.capability", "-I", "lz4",
    "-C",   "/var", "-xf",      "/preloaded.tar.lz4"};
const Args kCrictlImages = {"sudo", "crictl", "images", "--output", "json"};
const Args kDockerImages = {"docker", "images", "--format", "{{.Repository}}:{{.Tag}}"};
// The read by which Docker's Preload saves the reference store, once before the extraction and
// once after it.
const Args kStoreCat = {"sudo", "cat", "/var/lib/docker/image/overlay2/repositories.json"};

// A state directory with the archive of v1.30.0 for `runtime`, and preloads
// switched on; the remote check is never asked.
class PreloadTest : public testing::Test {
 protected:
  // The settings made here are process-wide, so TearDown undoes each of them; otherwise they would
  // leak into later tests.
  void SetUp() override {
    setenv("LINDMOOR_HOME", home_.path().c_str(),
           1);  // NOLINT(concurrency-mt-unsafe): one test thread
    download::ResetPreloadStates();
    download::SetCheckRemotePreloadExists([](std::string_view, std::string_view) { return false; });
    // With the answer cached, building a sysinit manager needs no command, so the tests script
    // none for it.
    sysinit::SetCachedSystemdCheck(true);
  }
  void TearDown() override {
    sysinit::SetCachedSystemdCheck(std::nullopt);
    download::SetCheckRemotePreloadExists(nullptr);
    download::ResetPreloadStates();
    unsetenv("LINDMOOR_HOME");  // NOLINT(concurrency-mt-unsafe): one test thread
  }
  // Writes the archive file as well as building the config. Its content, "archive", is what
  // CopiedBytes later finds in the copy.
  config::ClusterConfig Cluster(const std::string& runtime) {
    std::string path = download::TarballPath("v1.30.0", runtime);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "archive";
    config::ClusterConfig cc;
    cc.Driver = "docker";
    cc.KubernetesConfig.KubernetesVersion = "v1.30.0";
    cc.KubernetesConfig.ContainerRuntime = runtime;
    return cc;
  }
  // Call this after the expectation for the image listing and before those for a restart, which is
  // the order in which Preload issues them.
  static void ExpectCopyAndUnpack(FakeRunner& runner) {
    runner.Expect({"which", "lz4"});
    runner.ExpectCopy("/preloaded.tar.lz4");
    runner.Expect(kTar);
    runner.ExpectRemove("/preloaded.tar.lz4");
  }
  // Joins content and mode of the first copy, such as "archive 0644", so that one comparison
  // covers both; without a copy it returns an empty string.
  static std::string CopiedBytes(FakeRunner& runner) {
    for (const Call& c : runner.Calls()) {
      if (c.kind == Call::Kind::kCopy) return c.content + " " + c.permissions;
    }
    return "";
  }
  test::support::TempDir home_;
  platform::settings::Scoped preload_{"preload", true};
};

TEST_F(PreloadTest, WithoutAnArchiveNoManagerRunsAnything) {
  // Overrides the fixture's preload_ setting for this test. The archive file still gets written by
  // Cluster, so it is the setting alone that makes the managers skip.
  platform::settings::Scoped off("preload", false);
  FakeRunner runner;
  Docker d(runner, sysinit::New(runner));
  Containerd c(runner, sysinit::New(runner));
  CRIO o(runner, sysinit::New(runner));
  Manager* managers[] = {&d, &c, &o};
  for (Manager* m : managers) {
    EXPECT_TRUE(m->Preload(Cluster("containerd")));
  }
  EXPECT_TRUE(runner.Calls().empty());
}

TEST_F(PreloadTest, ContainerdUnpacksTheArchiveAndRestarts) {
  FakeRunner runner;
  Containerd c(runner, sysinit::New(runner));
  // An empty listing lacks every wanted image, which forces the extraction.
  runner.Expect(kCrictlImages).Stdout(R"({"images":[]})");
  ExpectCopyAndUnpack(runner);
  runner.Expect({"sudo", "systemctl", "daemon-reload"});
  runner.Expect({"sudo", "systemctl", "restart", "containerd"});
  auto st = c.Preload(Cluster("containerd"));
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(CopiedBytes(runner), "archive 0644");
}

TEST_F(PreloadTest, CRIOUnpacksWithoutARestartAndNeedsLz4) {
  {
    FakeRunner runner;
    CRIO o(runner, sysinit::New(runner));
    runner.Expect(kCrictlImages).Stdout(R"({"images":[]})");
    // No systemctl call is scripted after the removal, in contrast to the containerd test.
    ExpectCopyAndUnpack(runner);
    auto st = o.Preload(Cluster("crio"));
    ASSERT_TRUE(st) << st.error().Text();
  }
  FakeRunner runner;
  CRIO o(runner, sysinit::New(runner));
  runner.Expect(kCrictlImages).Stdout(R"({"images":[]})");
  // The failed lookup ends Preload before the copy, so no further command is scripted.
  runner.Expect({"which", "lz4"}).Exit(1);
  auto st = o.Preload(Cluster("crio"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "lz4");
  ASSERT_NE(st.error().As<ErrISOFeature>(), nullptr);
}

TEST_F(PreloadTest, DockerSkipsWhenTheImagesAreThereAndElseKeepsItsReferenceStore) {
  auto wanted = bootstrapper::images::Kubeadm("", "v1.30.0");
  ASSERT_TRUE(wanted);
  std::string listing;
  // The prefix goes on names that already have a registry too. The check strips one "docker.io/"
  // from each line, so the rest equals the wanted name again.
  for (const std::string& image : *wanted) listing += "docker.io/" + image + "\n";
  {
    FakeRunner runner;
    Docker d(runner, sysinit::New(runner));
    runner.Expect(kDockerImages).Stdout(listing);
    ASSERT_TRUE(d.Preload(Cluster("docker")));
    // The single call is the listing itself; neither the reference store nor lz4 was touched.
    EXPECT_EQ(runner.Calls().size(), 1u);
  }
  FakeRunner runner;
  Docker d(runner, sysinit::New(runner));
  runner.Expect(kDockerImages).Stdout("docker.io/busybox:1\n");
  // A failed first save is only logged, so the extraction goes ahead.
  runner.Expect(kStoreCat).Exit(1);  // no store yet
  ExpectCopyAndUnpack(runner);
  // The second read comes after the unpacking and returns the names that the archive brought.
  runner.Expect(kStoreCat).Stdout(R"({"Repositories":{"busybox":{"busybox:1":"sha256:b"}}})");
  runner.Expect({"sudo", "systemctl", "reset-failed", "docker"});
  runner.Expect({"sudo", "systemctl", "daemon-reload"});
  runner.Expect({"sudo", "systemctl", "restart", "docker"});
  auto st = d.Preload(Cluster("docker"));
  ASSERT_TRUE(st) << st.error().Text();
}

TEST_F(PreloadTest, AFailedExtractionLeavesTheArchiveAndRestartsNothing) {
  FakeRunner runner;
  Containerd c(runner, sysinit::New(runner));
  runner.Expect(kCrictlImages).Stdout(R"({"images":[]})");
  runner.Expect({"which", "lz4"});
  runner.ExpectCopy("/preloaded.tar.lz4");
  // Neither a removal nor a restart is scripted after the failing tar, because Preload returns at
  // this point.
  runner.Expect(kTar).Stderr("tar: short read").Exit(2);
  auto st = c.Preload(Cluster("containerd"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), testing::StartsWith("extracting tarball: "));
  EXPECT_THAT(st.error().Text(), testing::HasSubstr("tar: short read"));
}

// Feeds the same two images to both checks in each tool's own output form and expects equal
// answers. "library/busybox:1" is found although both listings spell it with "docker.io/", while
// the missing etcd image makes the whole answer false.
TEST(ImagesPreloaded, TheListingsAreComparedWithTheDefaultRegistryInMind) {
  const std::string crictl = R"({"images":[{"id":"1","repoTags":["registry.k8s.io/pause:3.9"]},)"
                             R"({"id":"2","repoTags":["docker.io/library/busybox:1"]}]})";
  struct Case {
    std::vector<std::string> wanted;
    bool want;
  } cases[] = {
      {{}, true},
      {{"registry.k8s.io/pause:3.9", "library/busybox:1"}, true},
      {{"registry.k8s.io/pause:3.9", "registry.k8s.io/etcd:3.5"}, false},
  };
  for (const Case& c : cases) {
    FakeRunner cri;
    cri.Expect(kCrictlImages).Stdout(crictl);
    EXPECT_EQ(criImagesPreloaded(cri, c.wanted, false, "cri-o"), c.want);
    FakeRunner docker;
    docker.Expect(kDockerImages).Stdout("registry.k8s.io/pause:3.9\ndocker.io/library/busybox:1\n");
    EXPECT_EQ(dockerImagesPreloaded(docker, c.wanted), c.want);
  }
  FakeRunner failing;
  failing.Expect(kCrictlImages).Exit(1);
  // The wanted list is empty on purpose: it passes with a readable listing, as the first case
  // shows, so false can come only from the failed command.
  EXPECT_FALSE(criImagesPreloaded(failing, {}, false, "cri-o"));
  FakeRunner garbled;
  garbled.Expect(kCrictlImages).Stdout("not json");
  EXPECT_FALSE(criImagesPreloaded(garbled, {}, false, "cri-o"));
}

}  // namespace
}  // namespace lindmoor::cruntime
