// Whole runs of the library's systemd members against a scripted guest.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/cert/cert.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/boot2docker.h"
#include "libcastwick/provision/engine_values.h"
#include "libcastwick/provision/generic.h"
#include "libcastwick/provision/registry.h"
#include "libcastwick/provision/steps.h"
#include "platform/clock/clock.h"
#include "platform/shell/quote.h"
#include "test/support/fake_driver.h"
#include "test/support/fake_guest.h"
#include "test/support/provision_run.h"
#include "test/support/read_file.h"
#include "test/support/temp_dir.h"
#include "test/support/test_certs.h"

namespace castwick::provision {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Cmds = std::vector<std::string>;
using test::support::ReadFile;

class TestDriver : public test::support::FakeDriver {
 public:
  std::string GetMachineName() const override { return "node-1"; }
  platform::Result<std::string> GetURL() override { return url; }
  platform::Result<std::string> url = std::string("tcp://192.168.49.2:2376");
};

Cmds operator+(Cmds a, const Cmds& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

mode_t Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class MembersTest : public test::support::ProvisionRunTest {
 protected:
  void SetUp() override {
    ProvisionRunTest::SetUp();
    // The engine's package made its configuration directory.
    fs::create_directories(guest_->Root() / "etc/docker");
  }

  std::unique_ptr<Provisioner> Detect(const std::string& os_release) {
    auto info = NewOsRelease(os_release);
    EXPECT_TRUE(info);
    auto p = MatchProvisioner(driver_, *info);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    if (!p) return nullptr;
    std::unique_ptr<Provisioner> out = std::move(*p);
    // Boot2Docker has a record of its own, with its commander beside it.
    if (auto* b2d = dynamic_cast<Boot2DockerProvisioner*>(out.get())) {
      b2d->Commander = std::make_unique<GenericSSHCommander>(driver_, guest_->Maker());
    } else {
      guest_->Attach(*out);
    }
    return out;
  }

  // The TLS steps of every member: the engine stopped, the files pushed,
  // the options written, the engine started and its port listed.
  Cmds TLSSteps(bool asks_version, const std::string& drop_in) const {
    const auth::Options a = Auth();
    Cmds c = {
        "sudo systemctl -f stop docker",
        R"sh(if [ ! -z "$(ip link show docker0)" ]; then sudo ip link delete docker0; fi)sh",
        "printf '%s' " + platform::shell::Quote(ReadFile(a.CaCertPath)) +
            " | sudo tee /etc/docker/ca.pem",
        "printf '%s' " + platform::shell::Quote(ReadFile(a.ServerCertPath)) +
            " | sudo tee /etc/docker/server.pem",
        "sudo touch /etc/docker/server-key.pem && sudo chmod 0600 /etc/docker/server-key.pem && "
        "printf '%s' " +
            platform::shell::Quote(ReadFile(a.ServerKeyPath)) +
            " | sudo tee /etc/docker/server-key.pem",
    };
    if (asks_version) c.push_back("docker --version");
    c = c + Cmds{"sudo mkdir -p /etc/systemd/system/docker.service.d && printf %s \"" +
                     platform::shell::QuoteInDouble(drop_in) +
                     "\" | sudo tee /etc/systemd/system/docker.service.d/10-machine.conf",
                 "sudo systemctl daemon-reload", "sudo systemctl -f restart docker",
                 "if ! type netstat 1>/dev/null; then ss -tln; else netstat -tln; fi"};
    return c;
  }

  TestDriver driver_;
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
    EXPECT_EQ(guest_->File("/etc/docker/server-key.pem"), ReadFile(Auth().ServerKeyPath));
    EXPECT_EQ(Mode(guest_->Root() / "etc/docker/server-key.pem"), 0600u);
    EXPECT_EQ(guest_->File("/etc/docker/ca.pem"), ReadFile(Auth().CaCertPath));
    for (bool tty : guest_->Ttys()) EXPECT_EQ(tty, m.redhat);
    EXPECT_EQ(Mode(dir_ / "machine/key.pem"), 0600u);
    EXPECT_EQ(Mode(dir_ / "machine/ca.pem"), 0644u);
    EXPECT_EQ(Mode(dir_ / "machine/cert.pem"), 0644u);
    TearDown();
  }
}

// The client key's copy in the machine's folder is open to its owner only
// from its creation: a copy that fails half-way leaves no part of the key
// readable by others, and a reader who opened an older, wider key file
// before never sees the new key through it.
TEST_F(MembersTest, TheStoresKeyIsNeverOpenToOthers) {
  const fs::path src = dir_ / "client";
  fs::create_directories(src);
  const std::string key(size_t{64} * 1024, 'K');
  std::ofstream(src / "ca.pem") << "ca";
  std::ofstream(src / "cert.pem") << "cert";
  std::ofstream(src / "key.pem") << key;
  for (const char* f : {"ca.pem", "cert.pem", "key.pem"}) {
    fs::permissions(src / f, fs::perms(0644));
  }
  auth::Options a = Auth();
  a.CaCertPath = (src / "ca.pem").string();
  a.ClientCertPath = (src / "cert.pem").string();
  a.ClientKeyPath = (src / "key.pem").string();
  const fs::path store_key = dir_ / "machine/key.pem";
  // Every file of the store whose bytes hold part of the key, with its mode.
  auto holders = [&] {
    std::vector<std::pair<std::string, mode_t>> found;
    for (const auto& f : fs::directory_iterator(dir_ / "machine")) {
      if (ReadFile(f.path()).find("KKKK") != std::string::npos) {
        found.emplace_back(f.path().filename().string(), Mode(f.path()));
      }
    }
    return found;
  };

  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut short" : "whole");
    std::ofstream(store_key) << "old";
    fs::permissions(store_key, fs::perms(0644));
    std::ifstream earlier(store_key, std::ios::binary);
    ASSERT_TRUE(earlier);

    auto p = Detect("ID=debian\n");
    ASSERT_NE(p, nullptr);
    auto& g = dynamic_cast<GenericProvisioner&>(*p);
    g.AuthOptions = a;
    platform::Status done = platform::Ok();
    if (cut) {
      // Files stop growing at 16 KiB: the key's copy fails part-way.
      struct rlimit was {};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
      struct sigaction ignore {};
      struct sigaction old_action {};
      ignore.sa_handler = SIG_IGN;
      ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
      struct rlimit small = was;
      small.rlim_cur = rlim_t{16} * 1024;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      done = ConfigureAuth(*p);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
      ASSERT_EQ(::sigaction(SIGXFSZ, &old_action, nullptr), 0);
      ASSERT_FALSE(done);
      EXPECT_THAT(done.error().Text(), HasSubstr("Copying key.pem to machine dir failed"));
      for (const auto& [name, mode] : holders()) {
        EXPECT_EQ(mode & 077, 0u) << name << " holds part of the key";
      }
    } else {
      (void)ConfigureAuth(*p);  // it goes on past the copies, which are what counts here
      EXPECT_EQ(ReadFile(store_key), key);
      EXPECT_EQ(Mode(store_key), 0600u);
      EXPECT_EQ(holders(), (std::vector<std::pair<std::string, mode_t>>{{"key.pem", 0600}}));
    }
    std::ostringstream through_earlier;
    through_earlier << earlier.rdbuf();
    EXPECT_EQ(through_earlier.str().find("KKKK"), std::string::npos);
  }
}

// Every value reaches the engine as it was given: escaped for the shell that
// writes the file and for systemd, which reads it. A value that escaped its
// quoting would run here, in the real shell that writes the file.
TEST_F(MembersTest, HostileValuesLandInTheDropInAsGiven) {
  const std::string pwned = (guest_->Root() / "pwned").string();
  engine::Options e;
  e.Labels = {"x`id`y", "100%", "a;b&c|d"};
  e.InsecureRegistry = {"reg.example:5000"};
  e.Env = {
      "A=b c",        "B=$(touch " + pwned + ")", "C=`touch " + pwned + "`", "D=\"q\"", "E=50%",
      "F=back\\slash"};
  e.ArbitraryFlags = {"log-opt max-size=1m"};
  e.StorageDriver = "overlay2";
  auto p = Detect("ID=debian\n");
  ASSERT_NE(p, nullptr);
  auto run = p->Provision({}, Auth(), e);
  ASSERT_TRUE(run) << run.error().Text();

  EXPECT_EQ(guest_->File("/etc/systemd/system/docker.service.d/10-machine.conf"),
            "[Service]\n"
            "ExecStart=\n"
            "ExecStart=/usr/bin/dockerd -H tcp://0.0.0.0:2376 -H unix:///var/run/docker.sock "
            "--storage-driver overlay2 --tlsverify --tlscacert /etc/docker/ca.pem --tlscert "
            "/etc/docker/server.pem --tlskey /etc/docker/server-key.pem --label x`id`y --label "
            "100%% --label a;b&c|d --label provider=fake --insecure-registry reg.example:5000 "
            "--log-opt max-size=1m \n"
            "Environment=\"A=b c\" \"B=$(touch " +
                pwned + ")\" \"C=`touch " + pwned +
                "`\" \"D=\\\"q\\\"\" \"E=50%%\" \"F=back\\\\slash\" \n");
  EXPECT_FALSE(fs::exists(pwned));
}

// A file that a shell sources (the generic engine options): after sourcing,
// each environment entry holds exactly its value.
class ShellFileMember : public GenericProvisioner {
 public:
  explicit ShellFileMember(drivers::Driver& d)
      : GenericProvisioner(nullptr, "x", "/etc/docker", "/etc/default/docker", {}, d) {}
  platform::Status Package(const std::string&, PackageAction) override { return platform::Ok(); }
  platform::Status Provision(swarm::Options, auth::Options, engine::Options) override {
    return platform::Ok();
  }
  platform::Status Service(const std::string&, ServiceAction) override { return platform::Ok(); }
  std::string String() const override { return "shell-file"; }
};

TEST_F(MembersTest, HostileValuesSurviveASourcedOptionsFile) {
  const std::string pwned = (guest_->Root() / "pwned").string();
  ShellFileMember m(driver_);
  guest_->Attach(m);
  m.AuthOptions = setRemoteAuthOptions(m);
  m.EngineOptions.StorageDriver = "overlay2";
  m.EngineOptions.Labels = {"x`id`y\"$HOME\\"};
  m.EngineOptions.Env = {"A=b c", "B=$(touch " + pwned + ")", "C=\"q\" `id` \\n"};
  auto opts = m.GenerateDockerOptions(2376);
  ASSERT_TRUE(opts) << opts.error().Text();
  ASSERT_TRUE(WriteGuestFile(m, opts->EngineOptionsPath, opts->EngineOptions));
  EXPECT_EQ(guest_->File("/etc/default/docker"), opts->EngineOptions);

  auto cmd = platform::process::MakeCommand(
      "/bin/sh", {"-c", ". \"$1\"; printf '%s|%s|%s|%s' \"$A\" \"$B\" \"$C\" \"$DOCKER_OPTS\"",
                  "sh", (guest_->Root() / "etc/default/docker").string()});
  auto out = std::make_shared<platform::io::StringWriter>();
  cmd.stdout_writer = out;
  ASSERT_TRUE(platform::process::Run(std::move(cmd)));
  EXPECT_EQ(
      out->Text(),
      "b c|$(touch " + pwned +
          ")|\"q\" `id` \\n|\n"
          "-H tcp://0.0.0.0:2376\n-H unix:///var/run/docker.sock\n--storage-driver overlay2\n"
          "--tlsverify\n--tlscacert /etc/docker/ca.pem\n--tlscert /etc/docker/server.pem\n"
          "--tlskey /etc/docker/server-key.pem\n--label x`id`y\"$HOME\\\n--label provider=fake\n"
          "\n");
  EXPECT_FALSE(fs::exists(pwned));
}

// What neither reader can take is refused before the guest is touched.
TEST_F(MembersTest, ValuesTheFileCannotHoldAreRefusedFirst) {
  struct Case {
    std::string what;
    engine::Options e;
  };
  auto with = [](auto field, const std::vector<std::string>& v) {
    engine::Options e;
    e.*field = v;
    return e;
  };
  const Case unit_cases[] = {
      {"line end in a label", with(&engine::Options::Labels, {"a\nb"})},
      {"blank in a label", with(&engine::Options::Labels, {"a b"})},
      {"quote in a registry", with(&engine::Options::InsecureRegistry, {"a\"b"})},
      {"single quote in a mirror", with(&engine::Options::RegistryMirror, {"a'b"})},
      {"expansion in a label", with(&engine::Options::Labels, {"$HOME"})},
      {"backslash in a flag", with(&engine::Options::ArbitraryFlags, {"a\\b"})},
      {"line end in a flag", with(&engine::Options::ArbitraryFlags, {"debug\nExecStartPre=x"})},
      {"line end in an entry", with(&engine::Options::Env, {"A=b\nExecStartPre=/bin/x"})},
      {"blank in the driver",
       [] {
         engine::Options e;
         e.StorageDriver = "overlay2 --x";
         return e;
       }()},
  };
  for (const auto& c : unit_cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto p = Detect("ID=debian\n");
    ASSERT_NE(p, nullptr);
    auto run = p->Provision({}, Auth(), c.e);
    ASSERT_FALSE(run);
    EXPECT_THAT(run.error().Text(), HasSubstr("cannot be written to the engine's options file"));
    EXPECT_TRUE(guest_->Commands().empty());
    TearDown();
  }
  // The sourcing shell: a quote ends DOCKER_OPTS, and the unquoted expansion
  // that reads it splits and expands patterns.
  EXPECT_FALSE(
      CheckEngineValues(with(&engine::Options::Labels, {"a'b"}), {FileReader::kShell, ""}));
  EXPECT_FALSE(CheckEngineValues(with(&engine::Options::Labels, {"a*"}), {FileReader::kShell, ""}));
  EXPECT_FALSE(CheckEngineValues(with(&engine::Options::Env, {"A=\n"}), {FileReader::kShell, ""}));
  EXPECT_TRUE(CheckEngineValues(with(&engine::Options::ArbitraryFlags, {"log-opt max-size=1m"}),
                                {FileReader::kShell, ""}));
  EXPECT_TRUE(
      CheckEngineValues(with(&engine::Options::Labels, {"a$b\"c\\"}), {FileReader::kShell, ""}));
}

// Values that pass the quoting but that no engine file can carry: a lone ";"
// (systemd reads a second command in ExecStart=), a byte that is not UTF-8
// (systemd drops the whole line) and an entry whose name is no variable's
// (systemd drops it, a sourcing shell stops at its export). Every member
// refuses them before its first guest command; near misses still pass.
TEST_F(MembersTest, ValuesNoEngineFileCanCarryAreRefusedByEveryMember) {
  auto with = [](auto field, const std::vector<std::string>& v) {
    engine::Options e = Engine();
    e.*field = v;
    return e;
  };
  // Engine() with one environment entry in place of its own, so that its
  // values, with the provider label a run adds, come to `total` bytes.
  auto OfSize = [](size_t total, const std::string& driver = "", char fill = 'x') {
    engine::Options e = Engine();
    e.StorageDriver = driver;
    size_t used = std::string("provider=fake").size() + driver.size();
    for (const auto* list :
         {&e.Labels, &e.InsecureRegistry, &e.RegistryMirror, &e.ArbitraryFlags}) {
      for (const auto& v : *list) used += v.size();
    }
    e.Env = {"NOTE=" + std::string(total - used - 5, fill)};
    return e;
  };
  using E = engine::Options;
  const std::pair<std::string, E> refused[] = {
      {"lone ; in a flag", with(&E::ArbitraryFlags, {"debug ;"})},
      {"lone ; after a tab in a flag", with(&E::ArbitraryFlags, {"debug\t;\tx"})},
      {"lone ; as a label", with(&E::Labels, {";"})},
      {"lone ; as a mirror", with(&E::RegistryMirror, {";"})},
      {"not UTF-8 in a label", with(&E::Labels, {"note=caf\xc3"})},
      {"not UTF-8 in a registry", with(&E::InsecureRegistry, {"reg\xff.example"})},
      {"not UTF-8 in an entry", with(&E::Env, {"NOTE=\xe9t\xe9"})},
      {"blank in a name", with(&E::Env, {"A B=c"})},
      {"name led by a digit", with(&E::Env, {"1X=y"})},
      {"empty name", with(&E::Env, {"=y"})},
      {"no value at all", with(&E::Env, {"JUSTNAME"})},
      // An empty word is dropped by both readers: the option before it
      // would take the next option as its value.
      {"empty label", with(&E::Labels, {""})},
      {"empty insecure registry", with(&E::InsecureRegistry, {""})},
      {"empty mirror", with(&E::RegistryMirror, {""})},
      {"empty flag", with(&E::ArbitraryFlags, {""})},
      {"flag led by a blank", with(&E::ArbitraryFlags, {" debug"})},
      {"flag led by a tab", with(&E::ArbitraryFlags, {"\tdebug"})},
      // Unicode non-characters, which systemd calls not UTF-8 clean: the
      // first and last of U+FDD0..U+FDEF, and the last two of the first,
      // second and last planes.
      {"U+FFFF in a label", with(&E::Labels, {"note=\xef\xbf\xbf"})},
      {"U+FFFE in a registry", with(&E::InsecureRegistry, {"reg\xef\xbf\xbe.example"})},
      {"U+FDD0 in a mirror", with(&E::RegistryMirror, {"\xef\xb7\x90"})},
      {"U+FDEF in a flag", with(&E::ArbitraryFlags, {"label=\xef\xb7\xaf"})},
      {"U+1FFFE in an entry", with(&E::Env, {"HTTP_PROXY=\xf0\x9f\xbf\xbe"})},
      {"U+10FFFF in an entry", with(&E::Env, {"NOTE=\xf4\x8f\xbf\xbf"})},
      {"U+FFFF in the storage driver",
       [] {
         engine::Options e = Engine();
         e.StorageDriver = "overlay2\xef\xbf\xbf";
         return e;
       }()},
      // Longer than the write's command line can carry, alone and together.
      {"140000-byte label", with(&E::Labels, {"l=" + std::string(140000, 'x')})},
      {"one byte over the bound", OfSize(kMaxEngineValueBytes + 1)},
  };
  const std::string members[] = {"ID=arch\n",
                                 "ID=debian\n",
                                 "ID=ubuntu\nVERSION_ID=22.04\n",
                                 "ID=ubuntu\nVERSION_ID=14.04\n",
                                 "ID=sles\nID_LIKE=suse\n",
                                 "ID=rhel\n",
                                 "ID=centos\n",
                                 "ID=fedora\n",
                                 "ID=ol\n",
                                 "ID=coreos\n",
                                 "ID=rancheros\n",
                                 "ID=boot2docker\n"};
  for (const std::string& os_release : members) {
    for (const auto& [what, e] : refused) {
      SCOPED_TRACE(os_release + what);
      SetUp();
      auto p = Detect(os_release);
      ASSERT_NE(p, nullptr);
      auto run = p->Provision({}, Auth(), e);
      ASSERT_FALSE(run);
      EXPECT_THAT(run.error().Text(), HasSubstr("cannot be written to the engine's options file"));
      EXPECT_THAT(guest_->Commands(), IsEmpty());
      TearDown();
    }
  }
  for (FileReader reader : {FileReader::kSystemd, FileReader::kShell}) {
    for (const E& e : {
             with(&E::ArbitraryFlags, {";x", "log-opt max-size=1m", "debug ", "a  b"}),
             with(&E::Labels, {"a;b", "caf\xc3\xa9=\xf0\x9f\x90\xb3"}),
             with(&E::Env, {"_A1=", "B=x=y", "C=caf\xc3\xa9 ; 1X=y", "D= lead"}),
             // The code points beside the non-characters are characters.
             with(&E::Labels, {"\xef\xbf\xbd", "\xef\xb7\x8f\xef\xb7\xb0", "\xf4\x8f\xbf\xbd"}),
             with(&E::Env, {"N=\xf0\x9f\xbf\xbd\xf3\xaf\xbf\xbd"}),
             AsRendered(OfSize(kMaxEngineValueBytes), "fake"),
         }) {
      auto ok = CheckEngineValues(e, {reader, ""});
      EXPECT_TRUE(ok) << ok.error().Text();
    }
  }
  // At the bound with no storage driver given, the driver each member picks
  // adds to the values: a member that then cannot carry them must say so
  // before its first guest command, never after it stopped the engine.
  for (const std::string& os_release : members) {
    SCOPED_TRACE(os_release + "values at the bound, driver picked by the member");
    SetUp();
    guest_->Reply("docker --version", "Docker version 20.10.24, build 297e128\n");
    auto p = Detect(os_release);
    ASSERT_NE(p, nullptr);
    auto run = p->Provision({}, Auth(), OfSize(kMaxEngineValueBytes));
    if (!run && run.error().Text().find("cannot be written") != std::string::npos) {
      EXPECT_THAT(guest_->Commands(), ::testing::Each(::testing::StartsWith("stat -f")))
          << run.error().Text();
    }
    TearDown();
  }

  // The longest values a run takes still land whole through the real
  // writing shell, made of the character that grows most on its way: a
  // double quote, escaped for the unit and again for the shell. (A storage
  // driver that the run chooses itself counts too: it is checked again once
  // chosen, before the guest changes.)
  SetUp();
  auto p = Detect("ID=debian\n");
  ASSERT_NE(p, nullptr);
  const E longest = OfSize(kMaxEngineValueBytes, "overlay2", '"');
  auto run = p->Provision({}, Auth(), longest);
  ASSERT_TRUE(run) << run.error().Text();
  std::string escaped;
  for (size_t i = 5; i < longest.Env[0].size(); ++i) escaped += "\\\"";
  EXPECT_THAT(guest_->File("/etc/systemd/system/docker.service.d/10-machine.conf"),
              HasSubstr("Environment=\"NOTE=" + escaped + "\" \n"));
}

// A systemd file's own names: CoreOS's drop-in sets TMPDIR and reads the
// image's DOCKER_OPTS and DOCKER_OPT_* in its start line, which an entry of
// the same name would replace or fill. The other drop-ins set none of them,
// and no systemd file gives the shell's names a meaning.
TEST_F(MembersTest, SystemdFilesRefuseTheNamesTheySetOrRead) {
  struct Case {
    std::string os_release;
    std::string entry;
    bool ok;
  };
  const Case cases[] = {
      {"ID=coreos\n", "TMPDIR=/x", false},
      {"ID=coreos\n", "DOCKER_OPTS=--debug", false},
      {"ID=coreos\n", "DOCKER_OPT_BIP=--bip=10.1.0.1/16", false},
      {"ID=coreos\n", "DOCKER_OPT_IPMASQ=--ip-masq=false", false},
      {"ID=coreos\n", "DOCKER_OPT_MTUX=1", true},
      {"ID=coreos\n", "IFS=,", true},
      {"ID=debian\n", "TMPDIR=/x", true},
      {"ID=debian\n", "DOCKER_OPTS=--debug", true},
      {"ID=rhel\n", "PATH=/opt/bin:/usr/bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os_release + c.entry);
    SetUp();
    guest_->Reply("docker --version", "Docker version 20.10.24, build 297e128\n");
    auto p = Detect(c.os_release);
    ASSERT_NE(p, nullptr);
    engine::Options e = Engine();
    e.Env = {c.entry};
    auto run = p->Provision({}, Auth(), e);
    EXPECT_EQ(static_cast<bool>(run), c.ok) << (run ? "" : run.error().Text());
    if (!c.ok) {
      EXPECT_THAT(guest_->Commands(), IsEmpty());
    }
    if (c.ok && run) {
      EXPECT_THAT(guest_->File("/etc/systemd/system/docker.service.d/10-machine.conf"),
                  HasSubstr("\"" + c.entry + "\""));
    }
    TearDown();
  }
}

// Neither a whole run nor a failed one leaves key or certificate text in the
// library's log history or in the error.
TEST_F(MembersTest, NoKeyTextInHistoryOrError) {
  // Both commanders: the generic one and the Red Hat family's.
  for (const std::string os_release : {"ID=debian\n", "ID=centos\n"}) {
    SCOPED_TRACE(os_release);
    SetUp();
    auto p = Detect(os_release);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->Provision({}, Auth(), Engine()));
    std::string first_key = ReadFile(Auth().ServerKeyPath);

    SetUp();
    // tee has echoed the key when it fails.
    guest_->Fail("sudo touch /etc/docker/server-key.pem", "tee: read-only file system");
    p = Detect(os_release);
    ASSERT_NE(p, nullptr);
    auto run = p->Provision({}, Auth(), Engine());
    ASSERT_FALSE(run);
    std::string second_key = ReadFile(Auth().ServerKeyPath);
    EXPECT_THAT(run.error().Text(), HasSubstr("tee: read-only file system"));
    EXPECT_THAT(run.error().Text(), HasSubstr(log::kMaskMarker));

    auto body_line = [](const std::string& pem) {
      size_t a = pem.find('\n') + 1;
      return pem.substr(a, pem.find('\n', a) - a);
    };
    const std::string secrets[] = {body_line(first_key), body_line(second_key),
                                   body_line(ReadFile(Auth().ServerCertPath)),
                                   body_line(ReadFile(Auth().CaCertPath)), "-----BEGIN"};
    std::vector<std::string> lines = log::Logger().History();
    lines.push_back(run.error().Text());
    bool saw_push = false;
    for (const auto& line : lines) {
      saw_push = saw_push || line.find("sudo tee /etc/docker/server-key.pem") != std::string::npos;
      for (const auto& secret : secrets) EXPECT_THAT(line, Not(HasSubstr(secret)));
    }
    EXPECT_TRUE(saw_push);  // the pushes were logged, masked
    TearDown();
  }
}

// An engine that never answers ends the run after 60 checks 3 s apart; what
// the steps before it did stays done.
TEST_F(MembersTest, AnEngineThatNeverAnswersEndsTheRun) {
  guest_->Fail("sudo docker version");
  auto p = Detect("ID=ubuntu\nVERSION_ID=\"20.04\"\n");
  ASSERT_NE(p, nullptr);
  auto run = p->Provision({}, Auth(), Engine());
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), "Maximum number of retries (60) exceeded");
  EXPECT_EQ(std::count(guest_->Commands().begin(), guest_->Commands().end(), "sudo docker version"),
            60);
  EXPECT_EQ(clock_.Slept(), std::chrono::seconds(180));
  EXPECT_EQ(guest_->Commands().back(), "sudo docker version");
}

// SUSE's own steps: the storage default probed where the engine's data lives
// (or, before the engine made it, under /var/lib/), a given driver used as
// given, the containers module only on SUSE Linux Enterprise, and the
// firewall opened only where YaST manages one.
TEST_F(MembersTest, SUSEStorageEditionAndFirewall) {
  struct Case {
    std::string os_release;
    std::string supplied;    // the engine options' storage driver
    std::string docker_dir;  // what stat says of /var/lib/docker; empty: it fails
    std::string driver;      // in the drop-in
    bool module;             // SUSEConnect ran
    bool firewall;           // yast2-firewall is installed
  };
  const Case cases[] = {
      {"ID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n", "", "", "btrfs", false, false},
      {"ID=\"openSUSE\"\nID_LIKE=\"suse\"\n", "", "ext2/ext3\n", "overlay", false, true},
      {"ID=\"sles\"\nID_LIKE=\"suse\"\n", "zfs", "btrfs\n", "zfs", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_release);
    SetUp();
    guest_->Reply("stat -f -c %T /var/lib/", "btrfs\n");
    if (c.docker_dir.empty()) {
      guest_->Fail("stat -f -c %T /var/lib/docker");
    } else {
      guest_->Reply("stat -f -c %T /var/lib/docker", c.docker_dir);
    }
    guest_->Fail("rpm -q curl");
    guest_->Fail("rpm -q docker");
    if (!c.firewall) guest_->Fail("rpm -q yast2-firewall");
    auto p = Detect(c.os_release);
    ASSERT_NE(p, nullptr);
    engine::Options e = Engine();
    e.StorageDriver = c.supplied;
    auto run = p->Provision({}, Auth(), e);
    ASSERT_TRUE(run) << run.error().Text();
    const Cmds& cmds = guest_->Commands();
    auto ran = [&](const std::string& prefix) {
      return std::any_of(cmds.begin(), cmds.end(),
                         [&](const std::string& cmd) { return cmd.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(ran("sudo -E SUSEConnect "), c.module);
    EXPECT_EQ(ran("sudo -E /sbin/yast2 firewall "), c.firewall);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "stat -f -c %T /var/lib/"),
              c.docker_dir.empty() ? 1 : 0);
    EXPECT_THAT(guest_->File("/etc/systemd/system/docker.service.d/10-machine.conf"),
                HasSubstr(" --storage-driver " + c.driver + " --tlsverify "));
    TearDown();
  }

  // Failures: no file-system type at all, and a machine that cannot add the
  // containers module. Both end the run before the next step.
  SetUp();
  guest_->Fail("stat -f -c %T /var/lib/");
  auto p = Detect("ID=\"sles\"\nID_LIKE=\"suse\"\n");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->Provision({}, Auth(), Engine()));
  EXPECT_THAT(guest_->Commands(),
              ::testing::ElementsAre("stat -f -c %T /var/lib/docker", "stat -f -c %T /var/lib/"));
  TearDown();

  SetUp();
  guest_->Reply("stat -f -c %T /var/lib/docker", "xfs\n");
  guest_->Fail("sudo -E SUSEConnect", "not registered");
  p = Detect("ID=\"sles\"\nID_LIKE=\"suse\"\n");
  ASSERT_NE(p, nullptr);
  auto run = p->Provision({}, Auth(), Engine());
  ASSERT_FALSE(run);
  EXPECT_THAT(run.error().Text(),
              ::testing::StartsWith("Error while adding the 'containers' module, make sure this "
                                    "machine is registered either against SUSE Customer Center "
                                    "(SCC) or to a local Subscription Management Tool (SMT): "));
  EXPECT_THAT(guest_->Commands().back(), ::testing::StartsWith("sudo -E SUSEConnect "));
}

// The engine's port comes from the driver's URL as parsed, so that an IPv6
// address does not lend it a part; without a port the engine's own is used.
TEST_F(MembersTest, EnginePortFromTheDriversURL) {
  for (const auto& [url, port] :
       {std::pair<std::string, std::string>{"tcp://[fd00::2]:12376", "12376"},
        {"tcp://192.168.49.2", "2376"}}) {
    SCOPED_TRACE(url);
    SetUp();
    driver_.url = url;
    guest_->Reply("if ! type netstat", "tcp LISTEN 0 128 [::]:" + port + " [::]:*\n");
    auto p = Detect("ID=debian\n");
    ASSERT_NE(p, nullptr);
    auto run = p->Provision({}, Auth(), Engine());
    ASSERT_TRUE(run) << run.error().Text();
    EXPECT_THAT(guest_->File("/etc/systemd/system/docker.service.d/10-machine.conf"),
                HasSubstr("-H tcp://0.0.0.0:" + port + " -H unix://"));
    TearDown();
  }
  SetUp();
  driver_.url = std::string("tcp://192.168.49.2:x");
  auto p = Detect("ID=debian\n");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->Provision({}, Auth(), Engine()));
}

}  // namespace
}  // namespace castwick::provision
