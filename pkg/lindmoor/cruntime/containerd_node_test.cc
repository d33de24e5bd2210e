// The containerd manager against a real containerd: the configuration edits
// on the file that containerd itself writes, and the image operations, in a
// throw-away test node through the node runner.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/lindmoor/cruntime/cruntime.h"
#include "test/support/node_runner.h"
#include "test/support/test_node.h"

namespace lindmoor::cruntime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The fixture gives each test its own node, a runner that enters it by process id, and a manager
// made through New, so the tests use the same factory as an ordinary caller.
class ContainerdNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = test::support::TestNode::Unavailable(); !why.empty()) {
      // A machine that cannot host a node skips these tests, but in CI the same reason is a
      // failure, so that the suite cannot drop out unnoticed.
      if (test::support::TestNode::InCI()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(node_.Up());
    runner_ = test::support::NewNodeRunner(node_.Pid());
    Config config;
    config.Type = "containerd";
    config.Runner = runner_.get();
    config.KubernetesVersion = {1, 30, 0, {}, {}};
    // This entry is why Enable writes the hosts.toml that the first test reads back.
    config.InsecureRegistry = {"127.0.0.1:5000"};
    auto m = New(config);
    ASSERT_TRUE(m) << m.error().Text();
    containerd_ = std::move(*m);
  }

  int Sh(const std::string& script) const {
    return node_.Exec("sh -c " + test::support::TestNode::Quote(script));
  }
  // The expectations compare this with text that has no final newline, though commands such as
  // systemctl print one.
  std::string Out(const std::string& script) const {
    return node_.Output("sh -c " + test::support::TestNode::Quote(script));
  }

  // The order of the members matters: they are destroyed last to first, so the manager goes before
  // the runner it was given as a bare pointer, and the runner before the node it works in.
  test::support::TestNode node_;
  std::unique_ptr<command::Runner> runner_;
  std::unique_ptr<Manager> containerd_;
};

TEST_F(ContainerdNodeTest, EnableOnTheDefaultConfigurationTwiceGivesOneResult) {
  ASSERT_EQ(Sh("containerd config default > /etc/containerd/config.toml"), 0);
  // The main process id is kept so that a different one can later prove a restart; is-active alone
  // would also hold for a daemon that had kept running with the old values.
  std::string before = Out("systemctl show -p MainPID --value containerd.service");

  auto first = containerd_->Enable(false, "systemd", false);
  ASSERT_TRUE(first) << first.error().Text();
  std::string once = Out("cat /etc/containerd/config.toml");
  // The second run starts from the file the first one edited. Comparing the whole text catches a
  // key or section that is added again on each run.
  auto second = containerd_->Enable(false, "systemd", false);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(Out("cat /etc/containerd/config.toml"), once);

  // grep -c counts matching lines, so "1" means the key was put in once and not once per run.
  EXPECT_EQ(Out("grep -c enable_unprivileged_ports /etc/containerd/config.toml"), "1");
  EXPECT_THAT(once, Not(HasSubstr("systemd_cgroup")));
  EXPECT_THAT(once, Not(HasSubstr("io.containerd.runtime.v1.linux")));

  // containerd came back with the new values, and its CRI plug-in took them.
  EXPECT_EQ(Out("systemctl is-active containerd.service"), "active");
  EXPECT_NE(Out("systemctl show -p MainPID --value containerd.service"), before);
  // The dump is containerd's own reading of its configuration, so a value found here was parsed
  // and does not merely stand in the file.
  std::string dump = Out("containerd config dump");
  EXPECT_THAT(dump, HasSubstr("SystemdCgroup = true"));
  EXPECT_THAT(dump, HasSubstr("sandbox_image = \"registry.k8s.io/pause:3.9\""));
  EXPECT_THAT(dump, HasSubstr("enable_unprivileged_ports = true"));
  EXPECT_THAT(dump, HasSubstr("conf_dir = \"/etc/cni/net.d\""));
  EXPECT_THAT(Out("ctr plugins ls | grep -w cri"), HasSubstr(" ok"));

  EXPECT_EQ(Out("cat /etc/containerd/certs.d/127.0.0.1:5000/hosts.toml"),
            "server = \"http://127.0.0.1:5000\"\n\n[host.\"http://127.0.0.1:5000\"]\n"
            "  skip_verify = true");
  EXPECT_EQ(Out("cat /etc/crictl.yaml"),
            "runtime-endpoint: unix:///run/containerd/containerd.sock");
  EXPECT_EQ(Out("cat /proc/sys/net/ipv4/ip_forward"), "1");

  // The cgroup driver follows the argument on the next run.
  ASSERT_TRUE(containerd_->Enable(false, "cgroupfs", false));
  EXPECT_THAT(Out("containerd config dump"), HasSubstr("SystemdCgroup = false"));
}

TEST_F(ContainerdNodeTest, ImagesAreImportedTaggedAndExported) {
  auto version = containerd_->Version();
  ASSERT_TRUE(version) << version.error().Text();
  // The Debian package version can carry a suffix, which cut drops from the tilde on:
  // 1.6.20~ds1-1+b1 becomes 1.6.20.
  EXPECT_EQ(*version, Out("dpkg-query -W -f '${Version}' containerd | cut -d~ -f1"));

  // The image is packed from the node's own busybox directory, so no registry is needed.
  ASSERT_EQ(Sh("tar -C /opt/busybox -c . | docker import - busybox:local >/dev/null && "
               "docker save busybox:local > /tmp/busybox.tar"),
            0);
  const std::string imported = "docker.io/library/busybox:local";
  EXPECT_FALSE(containerd_->ImageExists(imported, ""));
  auto loaded = containerd_->LoadImage("/tmp/busybox.tar");
  ASSERT_TRUE(loaded) << loaded.error().Text();
  // tail drops the header line of the listing and awk takes the third column, the digest.
  std::string digest =
      Out("ctr -n=k8s.io images ls name==" + imported + " | tail -n1 | awk '{print $3}'");
  ASSERT_EQ(digest.rfind("sha256:", 0), 0u) << digest;
  EXPECT_TRUE(containerd_->ImageExists(imported, ""));
  EXPECT_TRUE(containerd_->ImageExists(imported, digest));
  EXPECT_FALSE(containerd_->ImageExists(imported, "sha256:0000"));

  const std::string tagged = "example.test/tagged:1";
  ASSERT_TRUE(containerd_->TagImage(imported, tagged));
  EXPECT_TRUE(containerd_->ImageExists(tagged, digest));
  auto saved = containerd_->SaveImage(tagged, "/tmp/exported.tar");
  ASSERT_TRUE(saved) << saved.error().Text();

  // The exported archive brings the image back on its own.
  ASSERT_EQ(Sh("ctr -n=k8s.io images rm " + imported + " " + tagged + " >/dev/null"), 0);
  EXPECT_FALSE(containerd_->ImageExists(tagged, ""));
  ASSERT_TRUE(containerd_->LoadImage("/tmp/exported.tar"));
  EXPECT_TRUE(containerd_->ImageExists(tagged, digest));

  auto missing = containerd_->LoadImage("/tmp/no-such.tar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text().rfind("ctr images import: ", 0), 0u) << missing.error().Text();
  EXPECT_FALSE(containerd_->TagImage("example.test/none:1", "example.test/other:1"));
  EXPECT_FALSE(containerd_->SaveImage("example.test/none:1", "/tmp/none.tar"));
}

}  // namespace
}  // namespace lindmoor::cruntime
