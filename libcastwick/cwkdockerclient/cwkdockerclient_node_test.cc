// The engine client over TLS against a real engine: certificates made by the
// library's own authority, the engine of a throw-away test node listening with
// them on its loopback, and images pulled from a registry there. The test
// joins the node's network namespace, so 127.0.0.1 is the node's.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "libcastwick/cert/cert.h"
#include "libcastwick/cwkdockerclient/cwkdockerclient.h"
#include "libcastwick/log/log.h"
#include "platform/httpclient/client.h"
#include "test/support/test_node.h"

namespace castwick::cwkdockerclient {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEngine = "tcp://127.0.0.1:2376";

// The authority and client certificate that a machine's TLS options name.
auth::Options Bootstrapped(const fs::path& dir) {
  auth::Options o;
  o.CertDir = dir;
  o.CaCertPath = dir / "ca.pem";
  o.CaPrivateKeyPath = dir / "ca-key.pem";
  o.ClientCertPath = dir / "cert.pem";
  o.ClientKeyPath = dir / "key.pem";
  EXPECT_TRUE(cert::BootstrapCertificates(o));
  return o;
}

class EngineTLSNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Init();
    platform::httpclient::Init();
    if (std::string why = test::support::TestNode::Unavailable(); !why.empty()) {
      if (test::support::TestNode::InCI()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    ASSERT_TRUE(node_.Up());
    dir_ = node_.Dir() + "-tls";
    auth_ = Bootstrapped(dir_ / "machine");
    cert::Options server;
    server.Hosts = {"127.0.0.1", "localhost"};
    server.CertFile = dir_ / "server.pem";
    server.KeyFile = dir_ / "server-key.pem";
    server.CAFile = auth_.CaCertPath;
    server.CAKeyFile = auth_.CaPrivateKeyPath;
    server.Org = "test.node";
    ASSERT_TRUE(cert::GenerateCert(server));

    // The engine listens on TLS beside its socket and asks every client for
    // a certificate of the authority.
    fs::path tls = node_.Root() + "/etc/docker/tls";
    fs::create_directories(tls);
    fs::copy_file(auth_.CaCertPath, tls / "ca.pem");
    fs::copy_file(server.CertFile, tls / "server.pem");
    fs::copy_file(server.KeyFile, tls / "server-key.pem");
    fs::create_directories(node_.Root() + "/etc/systemd/system/docker.service.d");
    std::ofstream(node_.Root() + "/etc/systemd/system/docker.service.d/tls.conf")
        << "[Service]\nExecStart=\nExecStart=/usr/sbin/dockerd -H fd:// -H " << kEngine
        << " --tlsverify --tlscacert=/etc/docker/tls/ca.pem --tlscert=/etc/docker/tls/server.pem"
           " --tlskey=/etc/docker/tls/server-key.pem"
           " --containerd=/run/containerd/containerd.sock\n";
    ASSERT_EQ(node_.Shell("systemctl daemon-reload && systemctl restart docker.service"), 0);
    ASSERT_TRUE(node_.JoinNetwork());
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  test::support::TestNode node_;
  fs::path dir_;
  auth::Options auth_;
};

TEST_F(EngineTLSNodeTest, TheEngineAcceptsTheLibrarysCertificatesAndPullsOverTLS) {
  RemoteDocker host(kEngine, &auth_);
  auto version = DockerVersion(host);
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_EQ(version->rfind("20.10.", 0), 0u) << *version;
  auto valid = cert::ValidateCertificate("127.0.0.1:2376", auth_);
  ASSERT_TRUE(valid) << valid.error().Text();
  EXPECT_TRUE(*valid);

  ASSERT_EQ(
      node_.Shell("tar -C /opt/busybox -c . | docker import - 127.0.0.1:5000/tls:1 >/dev/null"), 0);
  ASSERT_TRUE(node_.StartRegistry());
  ASSERT_EQ(node_.Shell("docker push -q 127.0.0.1:5000/tls:1 >/dev/null && "
                        "docker rmi 127.0.0.1:5000/tls:1 >/dev/null"),
            0);

  // Pull, create and start, all over TLS.
  dockerclient::ContainerConfig config;
  config.Image = "127.0.0.1:5000/tls:1";
  config.Cmd = std::vector<std::string>{"sleep", "1000000"};
  config.HostConfig.NetworkMode = "none";
  auto created = CreateContainer(host, config, "over-tls");
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(node_.Output("docker inspect -f '{{.State.Running}} {{.Config.Image}}' over-tls"),
            "true 127.0.0.1:5000/tls:1");

  auto client = DockerClient(host);
  ASSERT_TRUE(client) << client.error().Text();
  auto missing = client->PullImage("127.0.0.1:5000/none:1");
  ASSERT_FALSE(missing);
  // The engine answers a missing manifest with 404.
  EXPECT_EQ(missing.error().Text(), "Not found");
  config.Image = "127.0.0.1:5000/none:1";
  auto refused = CreateContainer(host, config, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text().rfind("Unable to pull image: ", 0), 0u)
      << refused.error().Text();
}

TEST_F(EngineTLSNodeTest, AnEngineThatRefusesTheClientIsNotValid) {
  // A client certificate of another authority: the handshake may complete
  // at the client under TLS 1.3, but the engine drops the connection.
  auth::Options other = Bootstrapped(dir_ / "other");
  auth::Options stranger = auth_;
  stranger.ClientCertPath = other.ClientCertPath;
  stranger.ClientKeyPath = other.ClientKeyPath;
  auto refused = cert::ValidateCertificate("127.0.0.1:2376", stranger);
  EXPECT_FALSE(refused && *refused);
  EXPECT_FALSE(DockerVersion(RemoteDocker(kEngine, &stranger)));

  // An engine whose certificate this authority did not sign.
  auto unknown = cert::ValidateCertificate("127.0.0.1:2376", other);
  EXPECT_FALSE(unknown && *unknown);
  auto version = DockerVersion(RemoteDocker(kEngine, &other));
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().Text().rfind("Unable to query docker version: ", 0), 0u);

  // Plain HTTP to the TLS port is no answer either.
  auto plain = dockerclient::NewDockerClient(kEngine, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Version());
}

}  // namespace
}  // namespace castwick::cwkdockerclient
