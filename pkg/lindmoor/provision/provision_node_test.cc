// The tool's Ubuntu provisioner on a fresh real guest over real SSH: a
// throw-away test node with systemd, sshd and the engine. The engine comes up
// from the unit the run writes, and a second run with a fresh provisioner
// finds the same unit and leaves the engine running.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/log/log.h"
#include "libcastwick/ssh/client.h"
#include "pkg/lindmoor/config/config.h"
#include "pkg/lindmoor/provision/provision.h"
#include "test/support/fake_driver.h"
#include "test/support/ssh_node.h"
#include "test/support/temp_dir.h"
#include "test/support/test_certs.h"
#include "test/support/uncarriable_engine_options.h"

namespace lindmoor::provision {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

test::support::SSHNode* node = nullptr;

class NodeDriver : public test::support::FakeDriver {
 public:
  explicit NodeDriver(std::string key_path) {
    host = std::string("127.0.0.1");
    key = std::move(key_path);
    user = "root";
  }
  std::string GetMachineName() const override { return "node-1"; }
};

class ToolProvisionerNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!node->skip.empty()) GTEST_SKIP() << node->skip;
    castwick::log::Init();
    castwick::ssh::SetDefaultClient(std::string(castwick::ssh::kNative));

    const fs::path home = dir / ".lindmoor";
    fs::create_directories(home / "profiles" / "node");
    ::setenv("LINDMOOR_HOME", home.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    config::ClusterConfig cc;
    cc.Name = "node";
    cc.KubernetesConfig.ContainerRuntime = "docker";
    ASSERT_TRUE(config::DefaultLoader().WriteConfigToFile("node", cc));
    auto made = test::support::MakeTestCerts(dir / "certs");
    ASSERT_TRUE(made) << made.error().Text();
    a = *made;
    a.StorePath = (dir / "machine").string();
    a.ServerCertPath = (dir / "machine/server.pem").string();
    a.ServerKeyPath = (dir / "machine/server-key.pem").string();
  }
  void TearDown() override {
    ::unsetenv("LINDMOOR_HOME");  // NOLINT(concurrency-mt-unsafe)
  }

  test::support::TempDir dir;
  castwick::auth::Options a;
};

TEST_F(ToolProvisionerNodeTest, TheEngineStartsFromTheWrittenUnitAndASecondRunLeavesItRunning) {
  castwick::engine::Options e;
  e.Labels = {"env=node-test"};
  e.Env = {"RATE=50%"};

  NodeDriver driver(node->key);
  const std::string before = node->node.Output("systemctl show -p MainPID --value docker");
  auto run = [&] {
    UbuntuProvisioner p(driver);
    p.clusterName = "node";
    return p.Provision({}, a, e);
  };
  auto first = run();
  ASSERT_TRUE(first) << first.error().Text() << "\n"
                     << node->node.Output("systemctl status docker --no-pager -n 20");
  const std::string pid = node->node.Output("systemctl show -p MainPID --value docker");
  EXPECT_NE(pid, before);
  EXPECT_NE(pid, "0");
  EXPECT_EQ(node->node.Output("systemctl is-active docker"), "active");
  EXPECT_THAT(node->node.Output("ss -tln"), HasSubstr(":2376 "));
  // The engine runs the unit's command line, with the run's options.
  EXPECT_THAT(node->node.Output("sh -c 'tr \"\\0\" \" \" < /proc/" + pid + "/cmdline'"),
              HasSubstr("--tlsverify --tlscacert /etc/docker/ca.pem"));
  EXPECT_EQ(node->node.Output("systemctl show -p Environment --value docker"), "RATE=50%");
  EXPECT_EQ(node->node.Output("stat -c %a /etc/docker/server-key.pem"), "640");

  auto second = run();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(node->node.Output("systemctl show -p MainPID --value docker"), pid);
  EXPECT_THAT(node->node.Output("ss -tln"), HasSubstr(":2376 "));
}

// Values that pass the quoting but that the unit cannot carry, each tried on
// the node's real systemd and engine: a lone ";" (a second start command,
// which systemd refuses for this engine), a byte that is not UTF-8 or a
// Unicode non-character (systemd drops the start line, or the environment
// line with every entry on it), entries whose names are no variable's
// (systemd drops them), empty words (dropped, so that an option takes the
// next one as its value, which the engine refuses) and a value longer than
// the unit's write can carry. The run refuses each before the guest changes:
// the host name, the unit and the running engine stay as they were.
TEST_F(ToolProvisionerNodeTest, ValuesTheUnitCannotCarryAreRefusedBeforeTheGuestChanges) {
  const std::string unit = node->root + "/lib/systemd/system/docker.service";
  auto read = [&unit] {
    std::ifstream in(unit, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const auto cases = test::support::UncarriableEngineOptions();
  NodeDriver driver(node->key);
  for (const auto& [what, e] : cases) {
    SCOPED_TRACE(what);
    const std::string name = node->node.Output("hostname");
    const std::string text = read();
    const std::string pid = node->node.Output("systemctl show -p MainPID --value docker");
    ASSERT_EQ(node->node.Output("systemctl is-active docker"), "active");

    UbuntuProvisioner p(driver);
    p.clusterName = "node";
    auto run = p.Provision({}, a, e);
    EXPECT_FALSE(run);
    if (!run) {
      EXPECT_THAT(run.error().Text(), HasSubstr("cannot be written to the engine's options file"));
    }
    EXPECT_EQ(node->node.Output("hostname"), name);
    EXPECT_EQ(read(), text);
    EXPECT_EQ(node->node.Output("systemctl is-active docker"), "active")
        << node->node.Output("journalctl -u docker --no-pager -n 4");
    EXPECT_EQ(node->node.Output("systemctl show -p MainPID --value docker"), pid);

    // Put the node back for the next case, should the run have changed it.
    if (read() != text) {
      std::ofstream(unit, std::ios::binary | std::ios::trunc) << text;
      node->node.Shell(
          "systemctl daemon-reload && systemctl reset-failed docker; systemctl restart docker");
    }
    if (node->node.Output("hostname") != name) node->node.Exec("hostname " + name);
  }
}

}  // namespace
}  // namespace lindmoor::provision

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  lindmoor::provision::node = new test::support::SSHNode;
  ::testing::AddGlobalTestEnvironment(lindmoor::provision::node);
  return RUN_ALL_TESTS();
}
