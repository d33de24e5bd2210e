// The Docker manager against a real engine: the image operations, the
// engine's configuration and a preload archive run in a throw-away test node
// through the node runner.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/bootstrapper/images/images.h"
#include "pkg/lindmoor/command/ssh_runner.h"
#include "pkg/lindmoor/cruntime/cruntime.h"
#include "pkg/lindmoor/download/download.h"
#include "platform/settings/settings.h"
#include "test/support/fake_driver.h"
#include "test/support/node_runner.h"
#include "test/support/test_node.h"

namespace lindmoor::cruntime {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The engine's own settings of the node, as flags: a test that lets the
// manager write daemon.json must not lose them (the engine refuses a key
// given both ways).
constexpr const char* kEngineDropIn =
    "[Service]\n"
    "ExecStart=\n"
    "ExecStart=/usr/sbin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock "
    "--iptables=false --bridge=none --ip-forward=false\n";

class DockerNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = test::support::TestNode::Unavailable(); !why.empty()) {
      if (test::support::TestNode::InCI()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(node_.Up());
    runner_ = test::support::NewNodeRunner(node_.Pid());
    ASSERT_EQ(Sh("tar -C /opt/busybox -c . | docker import - busybox:local >/dev/null"), 0);
    docker_ = NewDocker({});
  }
  void TearDown() override {
    if (!key_.empty()) {
      fs::remove(key_);
      fs::remove(key_ + ".pub");
    }
    if (!home_.empty()) {
      download::SetCheckRemotePreloadExists(nullptr);
      download::ResetPreloadStates();
      ::unsetenv("LINDMOOR_HOME");  // NOLINT(concurrency-mt-unsafe): before any thread
      fs::remove_all(home_);
    }
  }

  std::unique_ptr<Manager> NewDocker(const platform::semver::Version& kubernetes) {
    Config config;
    config.Type = "docker";
    config.Runner = runner_.get();
    config.KubernetesVersion = kubernetes;
    auto m = New(config);
    EXPECT_TRUE(m) << m.error().Text();
    return m ? std::move(*m) : nullptr;
  }

  // Runs a shell command text in the node; its exit status.
  int Sh(const std::string& script) const {
    return node_.Exec("sh -c " + test::support::TestNode::Quote(script));
  }
  std::string Out(const std::string& script) const {
    return node_.Output("sh -c " + test::support::TestNode::Quote(script));
  }
  std::string Local(const std::string& path) const { return node_.Root() + path; }

  test::support::TestNode node_;
  std::unique_ptr<command::Runner> runner_;
  std::unique_ptr<Manager> docker_;
  fs::path home_;    // the state directory of a preload, removed at the end
  std::string key_;  // an SSH key for the node's sshd, removed at the end

  void PreloadKeepsTheEnginesEarlierImageNames(Manager& docker);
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

TEST_F(DockerNodeTest, ImagesArePushedToAndPulledFromARegistry) {
  ASSERT_TRUE(node_.StartRegistry());
  const std::string ref = "127.0.0.1:5000/pushed:1";
  ASSERT_TRUE(docker_->TagImage("busybox:local", ref));
  auto pushed = docker_->PushImage(ref);
  ASSERT_TRUE(pushed) << pushed.error().Text();
  EXPECT_THAT(Out("curl -s http://127.0.0.1:5000/v2/pushed/tags/list"), HasSubstr("\"1\""));

  ASSERT_TRUE(docker_->RemoveImage(ref));
  ASSERT_FALSE(docker_->ImageExists(ref, ""));
  auto pulled = docker_->PullImage(ref);
  ASSERT_TRUE(pulled) << pulled.error().Text();
  EXPECT_TRUE(docker_->ImageExists(ref, ""));

  // A build with push reaches the registry too.
  ASSERT_EQ(Sh("mkdir -p /root/ctx && printf 'FROM busybox:local\\nLABEL built=yes\\n' > "
               "/root/ctx/Dockerfile"),
            0);
  ASSERT_TRUE(docker_->BuildImage("/root/ctx", "", "127.0.0.1:5000/built:2", true, {}, {}));
  EXPECT_THAT(Out("curl -s http://127.0.0.1:5000/v2/built/tags/list"), HasSubstr("\"2\""));

  auto missing = docker_->PullImage("127.0.0.1:5000/none:1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text().rfind("pull image docker: ", 0), 0u);
  EXPECT_THAT(missing.error().Text(), HasSubstr("docker pull 127.0.0.1:5000/none:1"));
  EXPECT_THAT(missing.error().Text(), HasSubstr("manifest unknown"));
  auto refused = docker_->PushImage("127.0.0.1:5000/not-tagged:1");
  EXPECT_FALSE(refused);
}

TEST_F(DockerNodeTest, EnableRestartsTheEngineWithTheWrittenConfiguration) {
  fs::create_directories(Local("/etc/systemd/system/docker.service.d"));
  std::ofstream(Local("/etc/systemd/system/docker.service.d/flags.conf")) << kEngineDropIn;
  ASSERT_EQ(Sh("rm /etc/docker/daemon.json && systemctl daemon-reload"), 0);
  std::string before = Out("systemctl show -p MainPID --value docker.service");

  // 1.23 keeps the manager in plain mode, without cri-dockerd. Enable
  // starts from a disabled, masked engine.
  auto docker = NewDocker({1, 23, 17, {}, {}});
  ASSERT_TRUE(docker);
  auto disabled = docker->Disable();
  ASSERT_TRUE(disabled) << disabled.error().Text();
  EXPECT_EQ(Out("systemctl is-enabled docker.service docker.socket; "
                "systemctl is-active docker.service"),
            "masked\ndisabled\ninactive");
  EXPECT_FALSE(docker->Active());
  auto enabled = docker->Enable(false, "cgroupfs", false);
  ASSERT_TRUE(enabled) << enabled.error().Text();

  EXPECT_EQ(Out("cat /etc/docker/daemon.json"),
            "{\"exec-opts\":[\"native.cgroupdriver=cgroupfs\"],\"log-driver\":\"json-file\","
            "\"log-opts\":{\"max-size\":\"100m\"},\"storage-driver\":\"overlay2\"}");
  EXPECT_NE(Out("systemctl show -p MainPID --value docker.service"), before);
  EXPECT_EQ(Out("docker info --format '{{.CgroupDriver}} {{.Driver}} {{.LoggingDriver}}'"),
            "cgroupfs overlay2 json-file");
  auto driver = docker->CGroupDriver();
  ASSERT_TRUE(driver) << driver.error().Text();
  EXPECT_EQ(*driver, "cgroupfs");
  ASSERT_EQ(Sh("docker run -d --name logs --network none busybox:local sleep 1000 >/dev/null"), 0);
  EXPECT_EQ(Out("docker inspect -f '{{.HostConfig.LogConfig.Config}}' logs"), "map[max-size:100m]");
  EXPECT_EQ(Out("cat /etc/crictl.yaml"), "runtime-endpoint: unix:///var/run/dockershim.sock");
  EXPECT_THAT(Out("cat /etc/systemd/system/cri-docker.service.d/10-cni.conf"),
              HasSubstr("--pod-infra-container-image=registry.k8s.io/pause:"));
  EXPECT_EQ(Out("systemctl is-enabled docker.socket"), "enabled");
  EXPECT_TRUE(docker->Active());

  // A configuration that the engine refuses fails Enable; it is not reported
  // as done.
  auto refused = docker->Enable(false, "no-such-driver", false);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), HasSubstr("docker not running"));
}

// The namespaces reach the engine's name filter, which is a regular
// expression: one that is not a Kubernetes name is refused before docker
// runs, and a real one lists only its own pods' containers, never one
// outside the cluster or of another namespace that a pause would freeze,
// also when a pod or a container there is named like the namespace.
TEST_F(DockerNodeTest, ListingKeepsToTheNamespacesItIsGiven) {
  // Containers named as the kubelet names them (one in a pod named
  // kube-system, one itself named so, both in namespace default), and one
  // of another program on the same engine.
  for (const char* name :
       {"k8s_app_pod_kube-system_u1_0", "k8s_app_pod_default_u2_0",
        "k8s_web_kube-system_default_u_0", "k8s_kube-system_p_default_u4_0", "web_1"}) {
    ASSERT_EQ(Sh(std::string("docker run -d --network none --name ") + name +
                 " busybox:local sleep 1000 >/dev/null"),
              0)
        << name;
  }
  auto id = [&](const std::string& name) {
    return Out("docker inspect -f '{{.Id}}' " + name).substr(0, 12);
  };
  const std::string system = id("k8s_app_pod_kube-system_u1_0");
  const std::string other = id("k8s_app_pod_default_u2_0");
  const std::string outside = id("web_1");
  const std::string pod_named = id("k8s_web_kube-system_default_u_0");
  const std::string container_named = id("k8s_kube-system_p_default_u4_0");

  ListContainersOptions opts;
  opts.State = ContainerState::Running;
  opts.Namespaces = std::vector<std::string>{"x)|(.*"};
  auto refused = docker_->ListContainers(opts);
  ASSERT_FALSE(refused) << "listed " << ::testing::PrintToString(*refused) << ", " << outside
                        << " of them outside the cluster";
  EXPECT_THAT(refused.error().Text(), HasSubstr("refusing namespace \"x)|(.*\""));

  opts.Namespaces = std::vector<std::string>{"kube-system"};
  auto listed = docker_->ListContainers(opts);
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_THAT(*listed, ::testing::ElementsAre(system));
  opts.Namespaces = std::vector<std::string>{"kube-system", "default"};
  listed = docker_->ListContainers(opts);
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_THAT(*listed, ::testing::UnorderedElementsAre(system, other, pod_named, container_named));
  // The unpause's listing, of every namespace, keeps to the kubelet's names.
  ASSERT_TRUE(docker_->PauseContainers({system, other, pod_named, container_named, outside}));
  opts.State = ContainerState::Paused;
  opts.Namespaces.reset();
  listed = docker_->ListContainers(opts);
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_THAT(*listed, ::testing::UnorderedElementsAre(system, other, pod_named, container_named));
  EXPECT_TRUE(docker_->UnpauseContainers(*listed));
}

// A preload through `docker`, whose runner reaches the node, of an archive
// made on the node itself.
void DockerNodeTest::PreloadKeepsTheEnginesEarlierImageNames(Manager& docker) {
  const std::string version = "v1.30.0";
  auto wanted = bootstrapper::images::Kubeadm("", version);
  ASSERT_TRUE(wanted) << wanted.error().Text();

  // The archive: an engine state that holds the cluster's images (each a
  // labelled busybox), packed as the preload archives are.
  std::string tags;
  for (const std::string& image : *wanted) tags += " && docker tag preloaded:1 " + image;
  ASSERT_EQ(Sh("tar -C /opt/busybox -c . | docker import -c 'LABEL preloaded=yes' - preloaded:1 "
               ">/dev/null" +
               tags + " && docker rmi preloaded:1 >/dev/null"),
            0);
  ASSERT_EQ(Sh("systemctl stop docker.socket docker.service && "
               "tar -C /var -c lib/docker | lz4 -q > /root/archive.tar.lz4 && "
               "rm -rf /var/lib/docker/* && systemctl start docker.service"),
            0);
  // The engine it is unpacked on has images of its own.
  ASSERT_EQ(Sh("tar -C /opt/busybox -c . | docker import - earlier:1 >/dev/null"), 0);
  ASSERT_THAT(Out("docker images --format '{{.Repository}}:{{.Tag}}'"), Not(HasSubstr("pause")));

  home_ = node_.Dir() + "-home";
  ::setenv("LINDMOOR_HOME", home_.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  std::string archive = download::TarballPath(version, "docker");
  fs::create_directories(fs::path(archive).parent_path());
  fs::copy_file(Local("/root/archive.tar.lz4"), archive);
  platform::settings::Scoped preload("preload", true);
  download::ResetPreloadStates();
  download::SetCheckRemotePreloadExists([](std::string_view, std::string_view) { return false; });

  config::ClusterConfig cc;
  cc.Driver = "docker";
  cc.KubernetesConfig.KubernetesVersion = version;
  cc.KubernetesConfig.ContainerRuntime = "docker";
  ASSERT_FALSE(docker.ImagesPreloaded(*wanted));
  auto done = docker.Preload(cc);
  ASSERT_TRUE(done) << done.error().Text();

  EXPECT_TRUE(docker.ImagesPreloaded(*wanted));
  std::string names = Out("docker images --format '{{.Repository}}:{{.Tag}}'");
  EXPECT_THAT(names, HasSubstr("earlier:1"));
  for (const std::string& image : *wanted) EXPECT_THAT(names, HasSubstr(image));
  EXPECT_EQ(Out("docker inspect -f '{{.Config.Labels.preloaded}}' " + wanted->front()), "yes");
  // Both kinds of image still run, and the copied archive is gone.
  EXPECT_EQ(Sh("docker run --rm --network none earlier:1 cat /dev/null"), 0);
  EXPECT_EQ(Sh("docker run --rm --network none " + wanted->front() + " cat /dev/null"), 0);
  EXPECT_NE(Sh("test -e /preloaded.tar.lz4"), 0);

  // With the images there, a second preload copies nothing: an archive
  // that is no archive would fail its extraction.
  std::ofstream(archive, std::ios::trunc) << "not an archive";
  auto again = docker.Preload(cc);
  EXPECT_TRUE(again) << again.error().Text();
}

TEST_F(DockerNodeTest, PreloadKeepsTheEnginesEarlierImageNames) {
  PreloadKeepsTheEnginesEarlierImageNames(*docker_);
}

// The road that machines take: every command, copy and removal over SSH.
TEST_F(DockerNodeTest, PreloadOverSSHKeepsTheEnginesEarlierImageNames) {
  key_ = node_.Dir() + "-id";
  ASSERT_EQ(std::system(  // NOLINT(concurrency-mt-unsafe): a fixed test command
                ("ssh-keygen -q -t ed25519 -N '' -f " + key_).c_str()),
            0);
  fs::create_directories(Local("/root/.ssh"));
  fs::copy_file(key_ + ".pub", Local("/root/.ssh/authorized_keys"));
  ASSERT_EQ(Sh("systemctl start ssh"), 0);
  ASSERT_TRUE(node_.JoinNetwork());
  test::support::FakeDriver driver;
  driver.host = std::string("127.0.0.1");
  driver.key = key_;
  driver.user = "root";
  auto ssh = command::NewSSHRunner(driver);
  Config config;
  config.Type = "docker";
  config.Runner = ssh.get();
  auto docker = New(config);
  ASSERT_TRUE(docker) << docker.error().Text();
  PreloadKeepsTheEnginesEarlierImageNames(**docker);
}

}  // namespace
}  // namespace lindmoor::cruntime
