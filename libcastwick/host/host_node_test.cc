// A whole provisioning run of a real Debian guest over real SSH: a throw-away
// test node with systemd, sshd and the engine. Afterwards the engine listens
// with TLS on 2376, and only a client with the machine's certificates gets in.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dockerclient/client.h"
#include "libcastwick/cert/cert.h"
#include "libcastwick/check/check.h"
#include "libcastwick/host/host.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/registry.h"
#include "test/support/fake_driver.h"
#include "test/support/read_file.h"
#include "test/support/ssh_node.h"
#include "test/support/temp_dir.h"
#include "test/support/test_certs.h"

namespace castwick::host {
namespace {

namespace fs = std::filesystem;
using test::support::ReadFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

test::support::SSHNode* node = nullptr;

// The node as a machine: SSH as root on its loopback, the engine at 2376.
class NodeDriver : public test::support::FakeDriver {
 public:
  explicit NodeDriver(std::string key_path) {
    host = std::string("127.0.0.1");
    key = std::move(key_path);
    user = "root";
  }
  std::string GetMachineName() const override { return "node-1"; }
  platform::Result<std::string> GetURL() override { return std::string("tcp://127.0.0.1:2376"); }
};

TEST(HostNodeTest, ProvisionedEngineTakesOnlyTheMachinesCertificates) {
  if (!node->skip.empty()) GTEST_SKIP() << node->skip;
  log::Init();
  provision::Init();
  check::Init();
  ssh::SetDefaultClient(std::string(ssh::kNative));
  // The node has no network: with no package sources the update has nothing
  // to fetch, and curl and the engine are there already, so nothing is
  // downloaded.
  ASSERT_EQ(node->node.Exec("sh -c ': > /etc/apt/sources.list; rm -f /etc/apt/sources.list.d/*'"),
            0);

  const test::support::TempDir dir;
  auto a = test::support::MakeTestCerts(dir / "certs");
  ASSERT_TRUE(a) << a.error().Text();
  Host h;
  h.Name = "node-1";
  h.Driver = std::make_unique<NodeDriver>(node->key);
  h.HostOptions = Options{};
  h.HostOptions->AuthOptions = *a;
  h.HostOptions->AuthOptions->StorePath = (dir / "machine").string();
  h.HostOptions->AuthOptions->ServerCertPath = (dir / "machine/server.pem").string();
  h.HostOptions->AuthOptions->ServerKeyPath = (dir / "machine/server-key.pem").string();
  fs::create_directories(dir / "machine");
  h.HostOptions->EngineOptions = engine::Options{};
  h.HostOptions->EngineOptions->InstallURL = "https://get.docker.com";
  h.HostOptions->EngineOptions->Labels = {"env=node-test"};

  auto run = h.Provision();
  ASSERT_TRUE(run) << run.error().Text() << "\n"
                   << node->node.Output("systemctl status docker --no-pager -n 20");
  EXPECT_EQ(node->node.Output("hostname"), "node-1");
  EXPECT_THAT(node->node.Output("ss -tln"), HasSubstr(":2376 "));
  EXPECT_EQ(node->node.Output("stat -c %a /etc/docker/server-key.pem"), "600");

  auto checked = check::DefaultConnChecker().Check(h, false);
  ASSERT_TRUE(checked) << checked.error().Text();
  EXPECT_EQ(checked->DockerHost, "tcp://127.0.0.1:2376");
  auto version = h.DockerVersion();
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_THAT(*version, StartsWith("20.10."));

  // A client that offers no certificate is refused.
  auto bare = dockerclient::NewDockerClient(
      "tcp://127.0.0.1:2376",
      platform::httpclient::TLS{ReadFile(h.AuthOptions()->CaCertPath), "", ""});
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_FALSE(bare->Version());

  // So is one with another authority's certificate, in the check too.
  auto other = test::support::MakeTestCerts(dir / "other");
  ASSERT_TRUE(other);
  other->CaCertPath = h.AuthOptions()->CaCertPath;
  Host stranger;
  stranger.Name = "node-1";
  stranger.Driver = std::make_unique<NodeDriver>(node->key);
  stranger.HostOptions = Options{};
  stranger.HostOptions->AuthOptions = *other;
  EXPECT_FALSE(stranger.DockerVersion());
  auto refused = check::DefaultConnChecker().Check(stranger, false);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(),
              StartsWith("Error checking and/or regenerating the certs: There was an error "
                         "validating certificates for host \"127.0.0.1:2376\""));

  // No key or certificate text reached the library's history.
  for (const std::string& line : log::Logger().History()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("-----BEGIN")));
  }
}

// The swarm manager and agent containers, made by a provisioning run through
// the engine's API over TLS, from an image in a registry on the node's
// loopback.
TEST(HostNodeTest, ProvisioningASwarmNodeStartsItsManagerAndAgent) {
  if (!node->skip.empty()) GTEST_SKIP() << node->skip;
  log::Init();
  provision::Init();
  ssh::SetDefaultClient(std::string(ssh::kNative));
  // Containers with ports need the engine's bridge, which the node's engine
  // is set up without; the registry takes pushes without credentials; the
  // image's program prints the words it is given.
  const std::string root = node->node.Root();
  std::ofstream(root + "/etc/docker/daemon.json") << R"({"iptables":false,"ip-forward":false})";
  std::ofstream(root + "/etc/docker/registry/config.yml")
      << "version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: /var/lib/docker-registry\n"
         "http:\n  addr: :5000\n";
  std::ofstream(root + "/root/swarm-image.sh")
      << "set -e\n"
         ": > /etc/apt/sources.list\n"
         "rm -f /etc/apt/sources.list.d/*\n"
         "systemctl restart docker docker-registry\n"
         "tar -C /opt/busybox -c . | docker import -c 'ENTRYPOINT [\"/bin/echo\"]' - "
         "127.0.0.1:5000/swarm:test >/dev/null\n"
         "docker push 127.0.0.1:5000/swarm:test >/dev/null\n"
         "docker rmi 127.0.0.1:5000/swarm:test >/dev/null\n";
  ASSERT_EQ(node->node.Exec("sh /root/swarm-image.sh"), 0);

  const test::support::TempDir dir;
  auto a = test::support::MakeTestCerts(dir / "certs");
  ASSERT_TRUE(a) << a.error().Text();
  Host h;
  h.Name = "node-1";
  h.Driver = std::make_unique<NodeDriver>(node->key);
  h.HostOptions = Options{};
  h.HostOptions->AuthOptions = *a;
  h.HostOptions->AuthOptions->StorePath = (dir / "machine").string();
  h.HostOptions->AuthOptions->ServerCertPath = (dir / "machine/server.pem").string();
  h.HostOptions->AuthOptions->ServerKeyPath = (dir / "machine/server-key.pem").string();
  fs::create_directories(dir / "machine");
  h.HostOptions->EngineOptions = engine::Options{};
  h.HostOptions->EngineOptions->InstallURL = "https://get.docker.com";
  swarm::Options s;
  s.IsSwarm = true;
  s.Master = true;
  s.Agent = true;
  s.Host = "tcp://0.0.0.0:3376";
  s.Image = "127.0.0.1:5000/swarm:test";
  s.Strategy = "spread";
  s.Discovery = "token://abc";
  h.HostOptions->SwarmOptions = s;

  auto run = h.Provision();
  ASSERT_TRUE(run) << run.error().Text();
  // Each container printed its command once at least (it is restarted
  // always, and prints it again each time).
  EXPECT_EQ(node->node.Output("sh -c 'docker logs swarm-agent-master | head -n1'"),
            "manage --tlsverify --tlscacert=/etc/docker/ca.pem --tlscert=/etc/docker/server.pem "
            "--tlskey=/etc/docker/server-key.pem -H tcp://0.0.0.0:3376 --strategy spread "
            "--advertise 127.0.0.1:3376 token://abc");
  EXPECT_EQ(node->node.Output("docker inspect -f '{{.HostConfig.RestartPolicy.Name}} "
                              "{{.HostConfig.Binds}} {{.HostConfig.PortBindings}}' "
                              "swarm-agent-master"),
            "always [/etc/docker:/etc/docker] map[3376/tcp:[{0.0.0.0 3376}]]");
  EXPECT_EQ(node->node.Output("sh -c 'docker logs swarm-agent | head -n1'"),
            "join --advertise 127.0.0.1:2376 token://abc");
}

}  // namespace
}  // namespace castwick::host

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  castwick::host::node = new test::support::SSHNode;
  ::testing::AddGlobalTestEnvironment(castwick::host::node);
  return RUN_ALL_TESTS();
}
