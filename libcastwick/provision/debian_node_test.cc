// The Debian member against a real guest over SSH: a throw-away test node
// with sshd, systemd and the engine, whose network namespace this test joins
// so that 127.0.0.1 is the node's loopback.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/cert/cert.h"
#include "libcastwick/cwkdockerclient/cwkdockerclient.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/commander.h"
#include "libcastwick/provision/generic.h"
#include "libcastwick/provision/members.h"
#include "libcastwick/provision/registry.h"
#include "libcastwick/provision/steps.h"
#include "libcastwick/ssh/client.h"
#include "test/support/fake_driver.h"
#include "test/support/read_file.h"
#include "test/support/ssh_node.h"
#include "test/support/temp_dir.h"
#include "test/support/test_certs.h"
#include "test/support/test_node.h"
#include "test/support/uncarriable_engine_options.h"

namespace castwick::provision {
namespace {

namespace fs = std::filesystem;
using test::support::ReadFile;
using ::testing::HasSubstr;
using ::testing::Not;

test::support::SSHNode* node = nullptr;

class NodeDriver : public test::support::FakeDriver {
 public:
  NodeDriver() {
    host = std::string("127.0.0.1");
    user = "root";
  }
  std::string GetMachineName() const override { return "provision-node"; }
  platform::Result<std::string> GetURL() override { return std::string("tcp://127.0.0.1:2376"); }
};

class DebianNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!node->skip.empty()) GTEST_SKIP() << node->skip;
    driver_.key = node->key;
    fs::create_directories(dir_ / "machine");
    auth_ = test::support::RunAuth(dir_.path(), dir_ / "machine");
    ASSERT_TRUE(cert::BootstrapCertificates(auth_));
  }

  NodeDriver driver_;
  test::support::TempDir dir_;
  auth::Options auth_;
};

// Detection reads the node's os-release over SSH; the member's TLS set-up
// then writes the drop-in, restarts the real engine with it, and the engine
// answers over TLS with the generated certificates and carries the values
// exactly as given.
TEST_F(DebianNodeTest, EngineRestartsWithTheDropInAndAnswersOverTLS) {
  auto detected = DetectProvisioner(driver_);
  ASSERT_TRUE(detected) << detected.error().Text();
  auto& p = dynamic_cast<GenericProvisioner&>(**detected);
  EXPECT_EQ(p.String(), "debian");

  std::string storage = node->node.Output("docker info -f '{{.Driver}}'");
  ASSERT_FALSE(storage.empty());
  p.AuthOptions = setRemoteAuthOptions(p);
  // An old key file open to everybody is closed before the new key goes in.
  fs::create_directories(node->root + "/etc/docker");
  std::ofstream(node->root + "/etc/docker/server-key.pem") << "old";
  fs::permissions(node->root + "/etc/docker/server-key.pem", fs::perms(0644));
  p.AuthOptions.StorePath = auth_.StorePath;
  p.AuthOptions.CaCertPath = auth_.CaCertPath;
  p.AuthOptions.CaPrivateKeyPath = auth_.CaPrivateKeyPath;
  p.AuthOptions.ClientCertPath = auth_.ClientCertPath;
  p.AuthOptions.ClientKeyPath = auth_.ClientKeyPath;
  p.AuthOptions.ServerCertPath = auth_.ServerCertPath;
  p.AuthOptions.ServerKeyPath = auth_.ServerKeyPath;
  p.EngineOptions.StorageDriver = storage;
  // The code points beside the non-characters are characters, and carried.
  const std::string near = "\xef\xbf\xbd\xef\xb7\x8f\xf4\x8f\xbf\xbd";
  p.EngineOptions.Labels = {"note=x`id`y", "rate=100%", "near=" + near};
  p.EngineOptions.Env = {"NOTE=b c $(id)", "Q=\"q\" back\\slash 50%", "NEAR=" + near};

  auto done = ConfigureAuth(p);
  ASSERT_TRUE(done) << done.error().Text() << "\n"
                    << node->node.Output("journalctl -u docker --no-pager -n 6");

  std::string drop_in =
      ReadFile(node->root + "/etc/systemd/system/docker.service.d/10-machine.conf");
  EXPECT_THAT(drop_in, HasSubstr("--label note=x`id`y --label rate=100%% --label near=" + near +
                                 " --label provider=fake "));
  EXPECT_THAT(
      drop_in,
      HasSubstr("Environment=\"NOTE=b c $(id)\" \"Q=\\\"q\\\" back\\\\slash 50%%\" \"NEAR=" + near +
                "\" \n"));
  EXPECT_EQ(ReadFile(node->root + "/etc/docker/server-key.pem"), ReadFile(auth_.ServerKeyPath));
  struct stat st {};
  ASSERT_EQ(::stat((node->root + "/etc/docker/server-key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // What systemd and the engine made of the values.
  std::istringstream environ(node->node.Output(
      "sh -c 'tr \"\\\\0\" \"\\\\n\" </proc/$(systemctl show -p MainPID --value docker)/environ'"));
  std::vector<std::string> entries;
  for (std::string e; std::getline(environ, e);) entries.push_back(e);
  EXPECT_THAT(entries, ::testing::Contains("NOTE=b c $(id)"));
  EXPECT_THAT(entries, ::testing::Contains("Q=\"q\" back\\slash 50%"));
  EXPECT_THAT(entries, ::testing::Contains("NEAR=" + near));
  std::string labels = node->node.Output("docker info -f '{{json .Labels}}'");
  EXPECT_THAT(labels, HasSubstr("\"note=x`id`y\""));
  EXPECT_THAT(labels, HasSubstr("\"rate=100%\""));
  EXPECT_THAT(labels, HasSubstr("\"near=" + near + "\""));

  auth::Options client = auth_;
  cwkdockerclient::RemoteDocker engine("tcp://127.0.0.1:2376", &client);
  auto version = cwkdockerclient::DockerVersion(engine);
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_FALSE(version->empty());
}

// The host-name steps' scripts against a real /etc/hosts: the generic one
// names the host once and then leaves the file alone; the Red Hat one
// rewrites the 127.0.1.1 line every time.
TEST_F(DebianNodeTest, HostNameScriptsOnARealHostsFile) {
  auto detected = DetectProvisioner(driver_);
  ASSERT_TRUE(detected) << detected.error().Text();
  Provisioner& p = **detected;
  const std::string hosts = node->root + "/etc/hosts";

  ASSERT_TRUE(p.SetHostname("node-a.local"));
  auto name = p.Hostname();
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "node-a.local\n");
  EXPECT_EQ(ReadFile(node->root + "/etc/hostname"), "node-a.local\n");
  std::string once = ReadFile(hosts);
  EXPECT_THAT(once, HasSubstr("127.0.1.1 node-a.local\n"));
  ASSERT_TRUE(p.SetHostname("node-a.local"));
  EXPECT_EQ(ReadFile(hosts), once);  // some line already ends with the name

  auto redhat = NewRedHatProvisioner("rhel", driver_);
  // The Red Hat commander asks for a terminal, which this test has none of:
  // the generic one carries its commands here.
  dynamic_cast<GenericProvisioner&>(*redhat).Commander =
      std::make_unique<GenericSSHCommander>(driver_);
  ASSERT_TRUE(redhat->SetHostname("node-b"));
  std::string rewritten = ReadFile(hosts);
  EXPECT_THAT(rewritten, HasSubstr("127.0.1.1 node-b\n"));
  EXPECT_THAT(rewritten, Not(HasSubstr("127.0.1.1 node-a.local")));
  EXPECT_EQ(ReadFile(node->root + "/etc/hostname"), "node-b\n");
}

// Values that pass the quoting but that the drop-in cannot carry, each one
// tried on the node's real systemd and engine: a lone ";" (a second start
// command, which systemd refuses for this engine), a byte that is not UTF-8
// or a Unicode non-character (systemd drops the start line, or the
// environment line with every entry on it), entries whose names are no
// variable's (systemd drops them), empty words (dropped, so that an option
// takes the next one as its value, which the engine refuses) and a value
// longer than the drop-in's write can carry. The run refuses each before the
// guest changes: host name, drop-in and the running engine stay as they
// were.
TEST_F(DebianNodeTest, ValuesTheDropInCannotCarryAreRefusedBeforeTheGuestChanges) {
  // The node has no network and its image holds the packages already: a
  // stand-in apt-get lets a run go as far as it would on a connected guest.
  ASSERT_EQ(node->node.Shell("printf '#!/bin/sh\\nexit 0\\n' >/usr/local/sbin/apt-get && "
                             "chmod 0755 /usr/local/sbin/apt-get"),
            0);
  const std::string drop_in = node->root + "/etc/systemd/system/docker.service.d/10-machine.conf";
  const std::string storage = node->node.Output("docker info -f '{{.Driver}}'");
  const auto cases = test::support::UncarriableEngineOptions(storage);
  for (const auto& [what, e] : cases) {
    SCOPED_TRACE(what);
    const std::string name = node->node.Output("hostname");
    const bool had_drop_in = fs::exists(drop_in);
    const std::string text = ReadFile(drop_in);
    const std::string pid = node->node.Output("systemctl show -p MainPID --value docker");
    ASSERT_EQ(node->node.Output("systemctl is-active docker"), "active");

    auto detected = DetectProvisioner(driver_);
    ASSERT_TRUE(detected) << detected.error().Text();
    auto run = (*detected)->Provision({}, auth_, e);
    EXPECT_FALSE(run);
    if (!run) {
      EXPECT_THAT(run.error().Text(), HasSubstr("cannot be written to the engine's options file"));
    }
    EXPECT_EQ(node->node.Output("hostname"), name);
    EXPECT_EQ(fs::exists(drop_in), had_drop_in);
    EXPECT_EQ(ReadFile(drop_in), text);
    EXPECT_EQ(node->node.Output("systemctl is-active docker"), "active")
        << node->node.Output("journalctl -u docker --no-pager -n 4");
    EXPECT_EQ(node->node.Output("systemctl show -p MainPID --value docker"), pid);

    // Put the node back for the next case, should the run have changed it.
    if (ReadFile(drop_in) != text || fs::exists(drop_in) != had_drop_in) {
      if (had_drop_in) {
        std::ofstream(drop_in, std::ios::binary | std::ios::trunc) << text;
      } else {
        fs::remove(drop_in);
      }
      node->node.Shell(
          "systemctl daemon-reload && systemctl reset-failed docker; systemctl restart docker");
    }
    if (node->node.Output("hostname") != name) node->node.Exec("hostname " + name);
  }
}

}  // namespace
}  // namespace castwick::provision

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  castwick::log::Init();
  castwick::provision::Init();
  castwick::ssh::SetDefaultClient(std::string(castwick::ssh::kNative));
  castwick::provision::node = new test::support::SSHNode("ssh docker");
  ::testing::AddGlobalTestEnvironment(castwick::provision::node);
  return RUN_ALL_TESTS();
}
