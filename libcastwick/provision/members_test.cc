// Whole runs of the library's systemd members against a scripted guest.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/cert/cert.h"
#include "libcastwick/drivers/fake_driver.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/fake_guest.h"
#include "libcastwick/provision/registry.h"
#include "libcastwick/provision/steps.h"
#include "platform/clock/clock.h"
#include "platform/shell/quote.h"

namespace castwick::provision {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using Cmds = std::vector<std::string>;

class TestDriver : public drivers::FakeDriver {
 public:
  std::string GetMachineName() const override { return "node-1"; }
  platform::Result<std::string> GetURL() override { return url; }
  platform::Result<std::string> url = std::string("tcp://192.168.49.2:2376");
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Cmds operator+(Cmds a, const Cmds& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

mode_t Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A certificate authority and client certificate, made once: RSA keys take
// a while.
class MembersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log::Init();
    Init();
    certs_ =
        new fs::path(fs::temp_directory_path() / fmt::format("provision-certs-{}", ::getpid()));
    fs::create_directories(*certs_);
    std::string d = certs_->string();
    ASSERT_TRUE(cert::GenerateCACertificate(d + "/ca.pem", d + "/ca-key.pem", "test", 2048));
    ASSERT_TRUE(cert::GenerateCert({{""},
                                    d + "/cert.pem",
                                    d + "/key.pem",
                                    d + "/ca.pem",
                                    d + "/ca-key.pem",
                                    "test.client",
                                    2048,
                                    false}));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*certs_);
    delete certs_;
  }

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("provision-{}-{}", ::getpid(),
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "machine");
    guest_ = std::make_unique<testing::FakeGuest>(dir_ / "guest");
    guest_->Reply("docker --version", "Docker version 20.10.24, build 297e128\n");
    guest_->Reply("if ! type netstat", "tcp   LISTEN 0  128  0.0.0.0:2376  0.0.0.0:*\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  auth::Options Auth() const {
    std::string c = certs_->string();
    std::string m = (dir_ / "machine").string();
    auth::Options a;
    a.CertDir = c;
    a.CaCertPath = c + "/ca.pem";
    a.CaPrivateKeyPath = c + "/ca-key.pem";
    a.ClientCertPath = c + "/cert.pem";
    a.ClientKeyPath = c + "/key.pem";
    a.ServerCertPath = m + "/server.pem";
    a.ServerKeyPath = m + "/server-key.pem";
    a.StorePath = m;
    return a;
  }

  static engine::Options Engine() {
    engine::Options e;
    e.Labels = {"env=test"};
    e.RegistryMirror = {"https://mirror.example"};
    e.Env = {"HTTP_PROXY=http://proxy:3128"};
    e.ArbitraryFlags = {"debug"};
    e.InstallURL = "https://get.docker.com";
    return e;
  }

  std::unique_ptr<Provisioner> Detect(const std::string& os_release) {
    auto info = NewOsRelease(os_release);
    EXPECT_TRUE(info);
    auto p = MatchProvisioner(driver_, *info);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    if (!p) return nullptr;
    guest_->Attach(**p);
    return std::move(*p);
  }

  // The TLS steps of every member: the engine stopped, the files pushed,
  // the options written, the engine started and its port listed.
  Cmds TLSSteps(bool asks_version, const std::string& drop_in) const {
    const auth::Options a = Auth();
    Cmds c = {
        "sudo systemctl -f stop docker",
        R"sh(if [ ! -z "$(ip link show docker0)" ]; then sudo ip link delete docker0; fi)sh",
        "printf '%s' " + platform::shell::Quote(ReadAll(a.CaCertPath)) +
            " | sudo tee /etc/docker/ca.pem",
        "printf '%s' " + platform::shell::Quote(ReadAll(a.ServerCertPath)) +
            " | sudo tee /etc/docker/server.pem",
        "sudo touch /etc/docker/server-key.pem && sudo chmod 0600 /etc/docker/server-key.pem && "
        "printf '%s' " +
            platform::shell::Quote(ReadAll(a.ServerKeyPath)) +
            " | sudo tee /etc/docker/server-key.pem",
    };
    if (asks_version) c.push_back("docker --version");
    c = c + Cmds{"sudo mkdir -p /etc/systemd/system/docker.service.d && printf %s \"" +
                     platform::shell::QuoteInDouble(drop_in) +
                     "\" | sudo tee /etc/systemd/system/docker.service.d/10-machine.conf",
                 "sudo systemctl daemon-reload", "sudo systemctl -f start docker",
                 "if ! type netstat 1>/dev/null; then ss -tln; else netstat -tln; fi"};
    return c;
  }

  static inline fs::path* certs_ = nullptr;
  fs::path dir_;
  std::unique_ptr<testing::FakeGuest> guest_;
  TestDriver driver_;
  platform::clock::FakeClock clock_;
  platform::clock::ScopedClock scoped_{clock_};
};

// The drop-in of Engine(), with the storage driver between the two parts.
constexpr char kDropInHead[] =
    "[Service]\n"
    "ExecStart=\n"
    "ExecStart=/usr/bin/dockerd -H tcp://0.0.0.0:2376 -H unix:///var/run/docker.sock "
    "--storage-driver ";
constexpr char kDropInTail[] =
    " --tlsverify --tlscacert /etc/docker/ca.pem --tlscert "
    "/etc/docker/server.pem --tlskey /etc/docker/server-key.pem --label env=test --label "
    "provider=fake --registry-mirror https://mirror.example --debug \n"
    "Environment=\"HTTP_PROXY=http://proxy:3128\" \n";

const Cmds kHostname = {"sudo hostname node-1 && echo \"node-1\" | sudo tee /etc/hostname",
                        "\n\t\tif ! grep -xq '.*\\snode-1' /etc/hosts; then\n"
                        "\t\t\tif grep -xq '127.0.1.1\\s.*' /etc/hosts; then\n"
                        "\t\t\t\tsudo sed -i 's/^127.0.1.1\\s.*/127.0.1.1 node-1/g' /etc/hosts;\n"
                        "\t\t\telse \n"
                        "\t\t\t\techo '127.0.1.1 node-1' | sudo tee -a /etc/hosts; \n"
                        "\t\t\tfi\n"
                        "\t\tfi"};
const Cmds kRedHatHostname = {
    "sudo hostname node-1 && echo \"node-1\" | sudo tee /etc/hostname",
    "if grep -xq 127.0.1.1.* /etc/hosts; then sudo sed -i 's/^127.0.1.1.*/127.0.1.1 node-1/g' "
    "/etc/hosts; else echo '127.0.1.1 node-1' | sudo tee -a /etc/hosts; fi"};
const std::string kInstall =
    "if ! type docker; then (f=$(mktemp) || exit 1; curl --proto =https --proto-redir =https "
    "-fsSL -o \"$f\" https://get.docker.com && sh \"$f\"; rc=$?; rm -f \"$f\"; exit $rc); fi";
const Cmds kStart = {"sudo systemctl daemon-reload", "sudo systemctl -f start docker"};
const Cmds kEnable = {"sudo systemctl -f enable docker"};
const Cmds kCheck = {"sudo docker version"};

struct Member {
  std::string os_release;
  std::string name;  // the String of the member detection picks
  std::string storage_driver;
  bool redhat;  // commands on a pseudo-terminal, no engine version asked
  Cmds before_tls;
  Cmds after_tls;
};

TEST_F(MembersTest, DetectionPicksTheMemberAndItsRunTakesItsSteps) {
  const Cmds apt_curl = {"sudo apt-get update",
                         "DEBIAN_FRONTEND=noninteractive sudo -E apt-get install -y  curl"};
  const Cmds redhat = kRedHatHostname +
                      Cmds{"sudo -E yum install -y curl",
                           "sudo -E yum -y update -x 'docker-*'",
                           kInstall,
                           "sudo systemctl daemon-reload",
                           "sudo systemctl -f restart docker",
                           "sudo systemctl -f enable docker"} +
                      kCheck + Cmds{"sudo mkdir -p /etc/docker"};
  const Member members[] = {
      {"NAME=\"Arch Linux\"\nID=arch\n", "arch", "overlay2", false,
       Cmds{"if ! type sudo; then pacman -Sy --noconfirm --noprogressbar sudo; fi"} + kHostname +
           Cmds{"sudo -E pacman -Sy --noconfirm --noprogressbar curl",
                "sudo -E pacman -Sy --noconfirm --noprogressbar docker"} +
           kStart + kCheck,
       kEnable},
      {"ID=debian\nVERSION_ID=\"12\"\n", "debian", "overlay2", false,
       Cmds{"if ! type sudo; then apt-get update && DEBIAN_FRONTEND=noninteractive apt-get "
            "install -y sudo; fi"} +
           kHostname + apt_curl + Cmds{kInstall} + kCheck,
       kEnable},
      {"ID=ubuntu\nVERSION_ID=\"22.04\"\n", "ubuntu(systemd)", "overlay2", false,
       kHostname + apt_curl + Cmds{kInstall} + kCheck, kEnable},
      {"ID=\"sles\"\nID_LIKE=\"suse\"\nVERSION_ID=\"15.4\"\n", "SUSE", "overlay", false,
       Cmds{"stat -f -c %T /var/lib/docker"} + kHostname +
           Cmds{"sudo -E SUSEConnect -p sle-module-containers/12/$(uname -m) -r ''", "rpm -q curl",
                "sudo -E zypper -n in curl", "rpm -q docker", "sudo -E zypper -n in docker",
                "yes no | sudo -E ln -si /usr/sbin/runc /usr/sbin/docker-runc",
                "sudo -E ln -sf /usr/sbin/containerd /usr/sbin/docker-containerd",
                "sudo -E ln -sf /usr/sbin/containerd-shim /usr/sbin/docker-containerd-shim",
                "rpm -q yast2-firewall",
                "sudo -E /sbin/yast2 firewall services add ipprotocol=tcp tcpport=2376 zone=EXT"} +
           kStart + kCheck,
       kEnable},
      {"ID=\"rhel\"\nID_LIKE=\"fedora\"\n", "redhat", "overlay2", true, redhat, {}},
      {"ID=\"centos\"\nID_LIKE=\"rhel fedora\"\n", "centos", "overlay2", true, redhat, {}},
      {"ID=fedora\n", "fedora", "overlay2", true, redhat, {}},
      {"ID=\"ol\"\nID_LIKE=\"fedora\"\n", "ol", "overlay2", true, redhat, {}},
  };
  for (const auto& m : members) {
    SCOPED_TRACE(m.name);
    SetUp();
    guest_->Reply("stat -f -c %T /var/lib/docker", "ext2/ext3\n");
    guest_->Fail("rpm -q curl");
    guest_->Fail("rpm -q docker");
    // A key file that was open to all before: closed before the key goes in.
    fs::create_directories(guest_->Root() / "etc/docker");
    std::ofstream(guest_->Root() / "etc/docker/server-key.pem") << "old";
    fs::permissions(guest_->Root() / "etc/docker/server-key.pem", fs::perms(0644));

    auto p = Detect(m.os_release);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->String(), m.name);
    auto run = p->Provision({}, Auth(), Engine());
    ASSERT_TRUE(run) << run.error().Text();

    const std::string drop_in = kDropInHead + m.storage_driver + kDropInTail;
    EXPECT_THAT(guest_->Commands(),
                ElementsAreArray(m.before_tls + TLSSteps(!m.redhat, drop_in) + m.after_tls));
    EXPECT_EQ(guest_->File("/etc/systemd/system/docker.service.d/10-machine.conf"), drop_in);
    EXPECT_EQ(guest_->File("/etc/docker/server-key.pem"), ReadAll(Auth().ServerKeyPath));
    EXPECT_EQ(Mode(guest_->Root() / "etc/docker/server-key.pem"), 0600u);
    EXPECT_EQ(guest_->File("/etc/docker/ca.pem"), ReadAll(Auth().CaCertPath));
    for (bool tty : guest_->Ttys()) EXPECT_EQ(tty, m.redhat);
    EXPECT_EQ(Mode(dir_ / "machine/key.pem"), 0600u);
    EXPECT_EQ(Mode(dir_ / "machine/ca.pem"), 0644u);
    EXPECT_EQ(Mode(dir_ / "machine/cert.pem"), 0644u);
    TearDown();
  }
}

}  // namespace
}  // namespace castwick::provision
