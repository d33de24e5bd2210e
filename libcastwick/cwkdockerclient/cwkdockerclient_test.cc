/*
 * Checks the engine client against a local TLS server and against addresses that cannot answer.
 * The fixture makes one authority that signs both the client and the server certificate. Each test
 * then builds a RemoteDocker from an address and a set of TLS options and looks at the version or
 * the error text. The error prefixes show which layer gave up: address, certificate files, version
 * query or image pull.
 */
#include "libcastwick/cwkdockerclient/cwkdockerclient.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/cert/cert.h"
#include "test/support/temp_dir.h"
#include "test/support/tls_engine.h"

namespace castwick::cwkdockerclient {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::support::TLSEngine;

class CwkDockerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "www" / "v1.15");
    std::ofstream(dir_ / "www" / "v1.15" / "version") << R"({"Version":"20.10.24"})";
    auth_.CertDir = dir_.path();
    auth_.CaCertPath = (dir_ / "ca.pem").string();
    auth_.CaPrivateKeyPath = (dir_ / "ca-key.pem").string();
    auth_.ClientCertPath = (dir_ / "cert.pem").string();
    auth_.ClientKeyPath = (dir_ / "key.pem").string();
    // This must come before GenerateCert below, which signs the server certificate with the
    // authority files written here.
    ASSERT_TRUE(cert::BootstrapCertificates(auth_));
    cert::Options server;
    server.Hosts = {"127.0.0.1"};
    server.CertFile = (dir_ / "server.pem").string();
    server.KeyFile = (dir_ / "server-key.pem").string();
    server.CAFile = auth_.CaCertPath;
    server.CAKeyFile = auth_.CaPrivateKeyPath;
    server.Org = "test";
    ASSERT_TRUE(cert::GenerateCert(server));
  }

  test::support::TempDir dir_;
  auth::Options auth_;
};

TEST_F(CwkDockerClientTest, VersionOverTLSWithTheClientCertificate) {
  TLSEngine engine(dir_ / "www", dir_.path());
  ASSERT_FALSE(engine.Addr().empty());
  RemoteDocker host("tcp://" + engine.Addr(), &auth_);
  auto v = DockerVersion(host);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, "20.10.24");
}

TEST_F(CwkDockerClientTest, ARefusedClientCertificateFails) {
  // Our client certificate from another authority than the engine trusts.
  auth::Options other = auth_;
  other.CertDir = (dir_ / "other").string();
  other.CaCertPath = other.CertDir + "/ca.pem";
  other.CaPrivateKeyPath = other.CertDir + "/ca-key.pem";
  other.ClientCertPath = other.CertDir + "/cert.pem";
  other.ClientKeyPath = other.CertDir + "/key.pem";
  // The other authority's files are written while CaCertPath still names its own directory;
  // swapping the path earlier would aim this call at the first authority's certificate.
  ASSERT_TRUE(cert::BootstrapCertificates(other));
  // Trust the engine's authority, offer the other one's certificate.
  other.CaCertPath = auth_.CaCertPath;

  TLSEngine engine(dir_ / "www", dir_.path());
  ASSERT_FALSE(engine.Addr().empty());
  auto v = DockerVersion(RemoteDocker("tcp://" + engine.Addr(), &other));
  ASSERT_FALSE(v);
  EXPECT_THAT(v.error().Text(), StartsWith("Unable to query docker version: "));
}

TEST_F(CwkDockerClientTest, FailuresBeforeAnyRequest) {
  auto empty = DockerClient(RemoteDocker("", nullptr));
  ASSERT_FALSE(empty);
  // With no address the client is refused before its null TLS options matter.
  EXPECT_EQ(empty.error().Text(), "Docker Host URL not set");

  auth::Options missing = auth_;
  missing.ClientKeyPath = (dir_ / "absent.pem").string();
  auto no_tls = DockerClient(RemoteDocker("tcp://127.0.0.1:1", &missing));
  ASSERT_FALSE(no_tls);
  // The text is about the TLS files and not the connection, so the missing key is found before
  // port 1 is tried.
  EXPECT_THAT(no_tls.error().Text(), StartsWith("Unable to read TLS config: "));

  auto v = DockerVersion(RemoteDocker("", &auth_));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "Unable to query docker version: Docker Host URL not set");

  // Here the certificates are readable, so the failure comes from the connection, and the pull is
  // the first step to meet it.
  auto created = CreateContainer(RemoteDocker("tcp://127.0.0.1:1", &auth_), {}, "x");
  ASSERT_FALSE(created);
  // A pull passes its transport failure on as it comes.
  EXPECT_THAT(created.error().Text(), StartsWith("Unable to pull image: "));
  EXPECT_THAT(created.error().Text(), HasSubstr("connection refused"));
}

}  // namespace
}  // namespace castwick::cwkdockerclient
