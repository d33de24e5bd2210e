// The shared steps and the members' own operations, against a scripted guest.
#include "libcastwick/provision/steps.h"

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/log/log.h"
#include "libcastwick/provision/members.h"
#include "libcastwick/provision/registry.h"
#include "platform/clock/clock.h"
#include "test/support/fake_driver.h"
#include "test/support/fake_guest.h"
#include "test/support/scripted_guest.h"
#include "test/support/temp_dir.h"

namespace castwick::provision {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Cmds = std::vector<std::string>;

// GetURL hands out the public url field, so a test can point a member at another engine address by
// assigning it. The default carries port 2376, the part configureSwarm parses out.
class URLDriver : public test::support::FakeDriver {
 public:
  platform::Result<std::string> GetURL() override { return url; }
  platform::Result<std::string> url = std::string("tcp://192.168.49.2:2376");
};

// Fixture for tests that drive a member against a fake guest under a fake clock. Pauses in the
// retry loops are recorded by clock_ and can be read back with Slept(), so waits of minutes are
// checked without being sat through.
class StepsTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Tests declared with plain TEST don't get this
  // and call log::Init, and Init where they need it, themselves.
  static void SetUpTestSuite() {
    log::Init();
    Init();
  }
  // Besides the framework's call before each test, loops call this by hand to start a case with a
  // fresh guest and an empty command list. A member made earlier was attached to the guest
  // replaced here, so Member has to be called again afterwards.
  void SetUp() override { guest_ = std::make_unique<test::support::FakeGuest>(dir_ / "guest"); }

  // Ties a new member to the current guest, then gives ownership back to the caller. Until this is
  // done, the member's commands don't show up in guest_->Commands().
  std::unique_ptr<Provisioner> Member(std::unique_ptr<Provisioner> p) {
    guest_->Attach(*p);
    return p;
  }

  test::support::TempDir dir_;
  std::unique_ptr<test::support::FakeGuest> guest_;
  URLDriver driver_;
  platform::clock::FakeClock clock_;
  // Built from clock_, so it must stay declared after it: members are destroyed in reverse order,
  // and the scope then ends while the clock still exists.
  platform::clock::ScopedClock scoped_{clock_};
};

TEST(MatchNetstatOutTest, APortFollowedByBlanksAndAPeer) {
  const std::string pattern = R"(:2376\s+.*:.*)";
  EXPECT_TRUE(matchNetstatOut(pattern, "tcp LISTEN 0 128 0.0.0.0:2376 0.0.0.0:*"));
  // Blank lines around the match do no harm, and the IPv6 form passes because ":2376" is found at
  // the end of ":::2376".
  EXPECT_TRUE(matchNetstatOut(pattern, "\n\ntcp6 0 0 :::2376   :::*   LISTEN\n"));
  EXPECT_FALSE(matchNetstatOut(pattern, "tcp LISTEN 0 128 0.0.0.0:23760 0.0.0.0:*"));
  EXPECT_FALSE(matchNetstatOut(pattern, "tcp LISTEN 0 128 0.0.0.0:2376"));
  EXPECT_FALSE(matchNetstatOut(pattern, ""));
  // An unclosed group is no valid regular expression. The result is a plain false, with no
  // exception reaching the caller.
  EXPECT_FALSE(matchNetstatOut("(", "tcp LISTEN 0 128 0.0.0.0:2376 0.0.0.0:*"));
}

TEST_F(StepsTest, DockerClientVersion) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  };
  // The version loses its trailing commas, however many: "17.03.0-ce,," gives "17.03.0-ce". The
  // leading words are matched with their case, so "docker version 1.0 x" is an error, as is
  // "Docker version" with nothing after it.
  const Case cases[] = {
      {"Docker version 19.03.1, build 74b1e89\n", "19.03.1"},
      {"Docker version 17.03.0-ce,, build x", "17.03.0-ce"},
      {"", std::nullopt},
      {"docker version 1.0 x", std::nullopt},
      {"Docker version", std::nullopt},
  };
  for (const auto& c : cases) {
    SetUp();
    guest_->Reply("docker --version", c.output);
    auto p = Member(NewDebianProvisioner(driver_));
    auto v = DockerClientVersion(*p);
    // Has to be an ASSERT: the branches below read either the value or the error, and which one
    // exists is settled here.
    ASSERT_EQ(v.has_value(), c.version.has_value()) << c.output;
    if (v) {
      EXPECT_EQ(*v, *c.version);
    } else {
      EXPECT_THAT(v.error().Text(), HasSubstr("DockerClientVersion: cannot parse version string"));
    }
  }
}

TEST_F(StepsTest, StorageDriverProbesOnlyForAufs) {
  // The reply ends in a newline as the real tool's would; getFilesystemType trims it, otherwise
  // the comparison with "btrfs" would fail and aufs would be kept.
  guest_->Reply("stat -f -c %T /var/lib", "btrfs\n");
  auto p = Member(NewDebianProvisioner(driver_));
  EXPECT_EQ(*decideStorageDriver(*p, "aufs", ""), "btrfs");
  EXPECT_EQ(*decideStorageDriver(*p, "overlay2", ""), "overlay2");
  EXPECT_EQ(*decideStorageDriver(*p, "aufs", "zfs"), "zfs");
  // Three decisions, one command. "overlay2" skips the probe because the default isn't aufs, and
  // "zfs" is returned before the default is looked at.
  EXPECT_THAT(guest_->Commands(), ElementsAre("stat -f -c %T /var/lib"));

  SetUp();
  // When the probe fails, the decision fails with it; there is no falling back to aufs on an
  // unknown filesystem.
  guest_->Fail("stat -f -c %T /var/lib");
  p = Member(NewDebianProvisioner(driver_));
  auto d = decideStorageDriver(*p, "aufs", "");
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Text(), HasSubstr("Error looking up filesystem type: "));
}

TEST_F(StepsTest, PackageLockIsWaitedFor) {
  // Held once, then free: one pause.
  struct Flaky : SSHCommander {
    int calls = 0;
    // Selects what follows the first refusal: empty lets later calls succeed, "always" keeps
    // reporting the lock, and other text is returned as the error from the second call on.
    std::string error;
    platform::Result<std::string> SSHCommand(const std::string&) override {
      // The count is raised before the test, so call 1 meets a held lock whatever error says.
      if (++calls == 1 || error == "always") {
        return platform::Error("E: Could not get lock /var/lib/dpkg/lock-frontend");
      }
      if (!error.empty()) return platform::Error(error);
      return std::string();
    }
  };
  Flaky once;
  EXPECT_TRUE(waitForLock(once, "sudo apt-get update"));
  EXPECT_EQ(once.calls, 2);
  EXPECT_EQ(clock_.Slept(), std::chrono::seconds(3));

  Flaky other;
  // Only a lock error is worth another try. The first call reports the lock and is repeated; the
  // second reports a missing package, which ends the wait at once with the command quoted in the
  // message.
  other.error = "E: Unable to locate package nope";
  auto r = waitForLock(other, "sudo apt-get install nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Error running \"sudo apt-get install nope\": E: Unable to locate package nope");

  Flaky held;
  held.error = "always";
  r = waitForLock(held, "sudo apt-get update");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Failed to obtain lock: Maximum number of retries (60) exceeded");
  // The limit counts attempts, the first one included: 60 commands are sent, not 60 repeats after
  // a first one.
  EXPECT_EQ(held.calls, 60);
}

TEST_F(StepsTest, EngineWaitGivesUpAfterTenChecks) {
  // Something is listening, but on port 631, so each check gets a readable answer that doesn't
  // match 2376 and the wait runs to its limit.
  guest_->Reply("if ! type netstat", "tcp LISTEN 0 128 127.0.0.1:631 0.0.0.0:*\n");
  auto p = Member(NewDebianProvisioner(driver_));
  auto r = WaitForDocker(*p, 2376);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Unable to verify the Docker daemon is listening: Maximum number of retries (10) "
            "exceeded");
  // The error keeps its type beside its text, so a caller can tell an engine that never came up
  // from other failures without comparing messages.
  EXPECT_NE(r.error().As<DaemonAvailableError>(), nullptr);
  EXPECT_EQ(guest_->Commands().size(), 10u);
  // Ten checks at three seconds each make 30, so a pause follows the last failed check as well.
  EXPECT_EQ(clock_.Slept(), std::chrono::seconds(30));
}

// The install script runs only after it arrived whole over https; a stand-in
// curl plays the server, a real sh runs the step's command line.
TEST_F(StepsTest, InstallScriptRunsOnlyWhenItArrivedWhole) {
  const fs::path bin = guest_->Root() / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"sh", "mktemp", "rm", "cat", "touch"}) {
    fs::create_symlink(fs::path("/bin") / tool, bin / tool);
  }
  // Writes the script to its -o file, then exits with $CURL_EXIT.
  std::ofstream(bin / "curl") << "#!/bin/sh\necho \"$@\" > \"$ROOT/curl-args\"\n"
                                 "while [ \"$1\" != -o ]; do shift; done\n"
                                 "printf 'touch \"$ROOT/ran\"\\n' > \"$2\"\nexit $CURL_EXIT\n";
  // The stream that wrote the file was a temporary and closed at the end of its statement. That
  // matters because a script still open for writing may be refused when it is executed.
  fs::permissions(bin / "curl", fs::perms(0755));

  // Runs the command in a real shell and drops its output. A run that fails comes back through TRY
  // as an error, which is how a non-zero exit reaches installDockerGeneric.
  struct LocalShell : SSHCommander {
    fs::path root, bin;
    std::string curl_exit;
    platform::Result<std::string> SSHCommand(const std::string& command) override {
      auto cmd = platform::process::MakeCommand("/bin/sh", {"-c", command});
      // The list sets out the variables the shell is given. TMPDIR points into the guest's root so
      // that a file made by mktemp lands in the directory searched at the end of the test.
      cmd.env = std::vector<std::string>{"PATH=" + bin.string(), "ROOT=" + root.string(),
                                         "CURL_EXIT=" + curl_exit, "TMPDIR=" + root.string()};
      TRY(platform::process::Run(std::move(cmd)));
      return std::string();
    }
  };
  auto p = Member(NewDebianProvisioner(driver_));
  auto& g = dynamic_cast<GenericProvisioner&>(*p);
  for (const auto& [exit_code, runs] : {std::pair{"0", true}, {"18", false}, {"22", false}}) {
    SCOPED_TRACE(exit_code);
    // The first case leaves this marker behind; without the removal the two failing cases would
    // find it and seem to have run the script.
    fs::remove(guest_->Root() / "ran");
    // Takes the place of the commander that leads to the fake guest. The previous case's shell is
    // destroyed by the assignment, so the reference below is taken anew each time round.
    g.Commander = std::make_unique<LocalShell>();
    auto& shell = dynamic_cast<LocalShell&>(*g.Commander);
    shell.root = guest_->Root();
    shell.bin = bin;
    shell.curl_exit = exit_code;
    auto r = installDockerGeneric(*p, "https://get.example/install.sh");
    EXPECT_EQ(r.has_value(), runs);
    EXPECT_EQ(fs::exists(guest_->Root() / "ran"), runs);
    if (!r) {
      EXPECT_THAT(r.error().Text(), HasSubstr("error installing docker: exit status"));
    }
    std::ifstream args(guest_->Root() / "curl-args");
    std::string line;
    std::getline(args, line);
    // Both flags matter: the first limits the request itself to https, the second limits where a
    // redirect may lead.
    EXPECT_THAT(line, HasSubstr("--proto =https --proto-redir =https -fsSL -o "));
    EXPECT_THAT(line, HasSubstr(" https://get.example/install.sh"));
  }
  // Nothing is left behind in the temporary directory but what the test made.
  for (const auto& e : fs::directory_iterator(guest_->Root())) {
    // Checked after the failing cases too, so the step must delete its downloaded script on those
    // paths as well as after a good run.
    EXPECT_THAT(e.path().filename().string(), ::testing::AnyOf("bin", "curl-args", "ran"))
        << e.path();
  }
}

TEST_F(StepsTest, SwarmIsLeftAloneUnlessAskedAndNeedsAPort) {
  auto p = Member(NewDebianProvisioner(driver_));
  swarm::Options s;
  s.Master = true;
  s.Agent = true;
  // An address without a port. It is harmless while IsSwarm is false, since configureSwarm returns
  // before parsing it, and an error once the flag is set.
  s.Host = "tcp://0.0.0.0";
  EXPECT_TRUE(configureSwarm(*p, s, {}));  // IsSwarm false: nothing
  s.IsSwarm = true;
  auto r = configureSwarm(*p, s, {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("names no port"));
  EXPECT_TRUE(guest_->Commands().empty());
}

TEST_F(StepsTest, RemoteAuthPathsAreUnderTheOptionsDirectory) {
  auto p = Member(NewDebianProvisioner(driver_));
  // The directory comes from the member, here /etc/docker for Debian; the file names are fixed.
  auto a = setRemoteAuthOptions(*p);
  EXPECT_EQ(a.CaCertRemotePath, "/etc/docker/ca.pem");
  EXPECT_EQ(a.ServerCertRemotePath, "/etc/docker/server.pem");
  EXPECT_EQ(a.ServerKeyRemotePath, "/etc/docker/server-key.pem");
}

TEST_F(StepsTest, PackageOperationsOfEachManager) {
  using A = PackageAction;
  struct Case {
    std::function<std::unique_ptr<Provisioner>(drivers::Driver&)> make;
    std::string name;
    A action;
    Cmds commands;
  };
  const std::string apt = "DEBIAN_FRONTEND=noninteractive sudo -E apt-get ";
  // Names are translated per member: "docker" becomes docker-engine on Debian and docker-ce on
  // Ubuntu, while Arch turns docker-engine into docker. With apt, the package lists are refreshed
  // for install and upgrade but not for remove or purge. The two blanks before apt's package name
  // are part of the expected text, and "a b" must arrive quoted as one word.
  const Case cases[] = {
      {NewDebianProvisioner,
       "docker",
       A::kInstall,
       {"sudo apt-get update", apt + "install -y  docker-engine"}},
      {NewDebianProvisioner, "curl", A::kPurge, {apt + "purge -y  curl"}},
      {NewDebianProvisioner, "curl", A::kRemove, {apt + "remove -y  curl"}},
      {NewUbuntuSystemdProvisioner,
       "docker",
       A::kUpgrade,
       {"sudo apt-get update", apt + "install -y  docker-ce"}},
      {NewArchProvisioner,
       "docker-engine",
       A::kUpgrade,
       {"sudo -E pacman -Sy --noconfirm --noprogressbar docker"}},
      {NewArchProvisioner,
       "curl",
       A::kRemove,
       {"sudo -E pacman -R --noconfirm --noprogressbar curl"}},
      {NewArchProvisioner,
       "curl",
       A::kPurge,
       {"sudo -E pacman -Rns --noconfirm --noprogressbar curl"}},
      {NewSUSEProvisioner, "curl", A::kInstall, {"rpm -q curl"}},  // installed already
      {NewSUSEProvisioner, "docker", A::kUpgrade, {"sudo -E zypper -n up docker"}},
      {NewCentosProvisioner, "curl", A::kPurge, {"sudo -E yum remove -y curl"}},
      {NewFedoraProvisioner, "a b", A::kInstall, {"sudo -E yum install -y 'a b'"}},
  };
  for (const auto& c : cases) {
    SetUp();
    auto p = Member(c.make(driver_));
    SCOPED_TRACE(p->String() + " " + c.name);
    EXPECT_TRUE(p->Package(c.name, c.action));
    EXPECT_THAT(guest_->Commands(), ElementsAreArray(c.commands));
  }
}

TEST_F(StepsTest, ServiceControlAndHostName) {
  auto p = Member(NewDebianProvisioner(driver_));
  EXPECT_TRUE(p->Service("docker", ServiceAction::kRestart));
  EXPECT_TRUE(p->Service("my unit", ServiceAction::kStop));
  // Two calls, three commands: the restart is preceded by a daemon-reload, the stop is not.
  EXPECT_THAT(guest_->Commands(),
              ElementsAre("sudo systemctl daemon-reload", "sudo systemctl -f restart docker",
                          "sudo systemctl -f stop 'my unit'"));
  // A blank, a command separator, a substitution, a leading dash and an empty name. Each must be
  // refused before a command is sent, hence the empty list checked after both members have tried.
  for (const std::string name : {"a b", "a;reboot", "$(id)", "-x", ""}) {
    SetUp();
    p = Member(NewDebianProvisioner(driver_));
    EXPECT_FALSE(p->SetHostname(name)) << name;
    p = Member(NewRedHatProvisioner("rhel", driver_));
    EXPECT_FALSE(p->SetHostname(name)) << name;
    EXPECT_TRUE(guest_->Commands().empty());
  }
}

TEST_F(StepsTest, EngineOptionsGrowOneProviderLabelPerCall) {
  struct Case {
    std::string version;
    std::string program;
  };
  // The version the guest reports picks the program: 1.11.2 still gets "docker daemon", and 1.12.0
  // is already on the dockerd side.
  for (const auto& c : {Case{"1.11.2", "docker daemon"}, Case{"1.12.0", "dockerd"},
                        Case{"17.03.0-ce", "dockerd"}}) {
    SetUp();
    guest_->Reply("docker --version", "Docker version " + c.version + ", build x\n");
    auto p = Member(NewDebianProvisioner(driver_));
    ASSERT_TRUE(p->GenerateDockerOptions(2376));
    // Asking twice is the point. The provider label is added to options the member keeps, so the
    // second text carries it twice, whereas the port is taken from the latest call.
    auto second = p->GenerateDockerOptions(12376);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->EngineOptionsPath, "/etc/systemd/system/docker.service.d/10-machine.conf");
    EXPECT_THAT(second->EngineOptions,
                HasSubstr("ExecStart=/usr/bin/" + c.program + " -H tcp://0.0.0.0:12376 "));
    EXPECT_THAT(second->EngineOptions, HasSubstr("--label provider=fake --label provider=fake "));
  }
  // The Red Hat drop-in always runs dockerd and asks nothing.
  SetUp();
  auto p = Member(NewRedHatProvisioner("rhel", driver_));
  auto opts = p->GenerateDockerOptions(2376);
  ASSERT_TRUE(opts);
  EXPECT_THAT(opts->EngineOptions, HasSubstr("ExecStart=/usr/bin/dockerd -H tcp://0.0.0.0:2376 "));
  EXPECT_TRUE(guest_->Commands().empty());
}

TEST(CompatibilityTest, WhichMemberAcceptsWhichRelease) {
  log::Init();
  test::support::FakeDriver d;
  struct Case {
    std::string os_release;
    std::unique_ptr<Provisioner> (*make)(drivers::Driver&);
    bool accepted;
  };
  // Ubuntu's bound includes 15.04 itself, and "16.04.1" is refused as no decimal number. SUSE
  // looks for the whole word "suse" anywhere in ID_LIKE, so "opensuse" alone fails and ID is
  // ignored. Arch accepts either field, but ID_LIKE must be exactly "arch", and case counts.
  const Case cases[] = {
      {"ID=ubuntu\nVERSION_ID=15.04", NewUbuntuSystemdProvisioner, true},
      {"ID=ubuntu\nVERSION_ID=15.10", NewUbuntuSystemdProvisioner, true},
      {"ID=ubuntu\nVERSION_ID=14.10", NewUbuntuSystemdProvisioner, false},
      {"ID=ubuntu\nVERSION_ID=16.04.1", NewUbuntuSystemdProvisioner, false},
      {"ID=ubuntu\nVERSION_ID=", NewUbuntuSystemdProvisioner, false},
      {"ID=ubuntu", NewUbuntuSystemdProvisioner, false},
      {"ID=debian\nVERSION_ID=22.04", NewUbuntuSystemdProvisioner, false},
      {"ID_LIKE=suse", NewSUSEProvisioner, true},
      {"ID_LIKE=\"suse opensuse\"", NewSUSEProvisioner, true},
      {"ID_LIKE=\"opensuse suse\"", NewSUSEProvisioner, true},
      {"ID_LIKE=opensuse", NewSUSEProvisioner, false},
      {"ID=suse", NewSUSEProvisioner, false},
      {"ID=manjaro\nID_LIKE=arch", NewArchProvisioner, true},
      {"ID=manjaro\nID_LIKE=\"arch linux\"", NewArchProvisioner, false},
      {"ID=arch", NewArchProvisioner, true},
      {"ID=Arch", NewArchProvisioner, false},
      {"ID=rhel", NewCentosProvisioner, false},
      {"ID=centos", NewCentosProvisioner, true},
  };
  for (const auto& c : cases) {
    auto p = c.make(d);
    // A member is asked before it has a record and must answer false instead of reading through a
    // null pointer.
    EXPECT_FALSE(p->CompatibleWithHost());  // no record yet
    p->SetOsReleaseInfo(*NewOsRelease(c.os_release));
    EXPECT_EQ(p->CompatibleWithHost(), c.accepted) << p->String() << ": " << c.os_release;
  }
}

TEST(RegistryTest, DetectionKeepsTheOrderOfFirstRegistration) {
  log::Init();
  Init();
  test::support::FakeDriver d;
  // The library's members are tried in the order of their keys, so a guest
  // that two of them accept gets the earlier one.
  std::vector<std::string> keys;
  for (const auto& [name, entry] : Registered()) keys.push_back(name);
  // "boot2docker" stands between "Arch" and "Centos", so the order ignores case; sorted by byte
  // value it would come last.
  EXPECT_THAT(keys, ElementsAreArray({"Arch", "boot2docker", "Centos", "CoreOS", "Debian", "Fedora",
                                      "OracleLinux", "RancherOS", "RedHat", "SUSE",
                                      "Ubuntu-SystemD", "Ubuntu-UpStart"}));
  // Each record suits two members, and the earlier key wins: boot2docker and RancherOS come before
  // SUSE, Arch before Debian. The names compared are those from String(), which differ from the
  // keys.
  for (const auto& [os_release, name] :
       {std::pair<std::string, std::string>{"ID=boot2docker\nID_LIKE=suse\n", "boot2docker"},
        {"ID=rancheros\nID_LIKE=suse\n", "rancheros"},
        {"ID=debian\nID_LIKE=arch\n", "arch"}}) {
    auto first = MatchProvisioner(d, *NewOsRelease(os_release));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->String(), name) << os_release;
  }
  // Ubuntu 22.04 is accepted by the library's member before any added later.
  Register("Ubuntu", {[](drivers::Driver& drv) { return NewArchProvisioner(drv); }});
  // The quotes around 22.04 are dropped when the record is read; otherwise the version would be no
  // decimal number and the systemd member would refuse it.
  auto p = MatchProvisioner(d, *NewOsRelease("ID=ubuntu\nVERSION_ID=\"22.04\"\n"));
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->String(), "ubuntu(systemd)");

  // A second entry under a key replaces the first where it stands.
  Register("Arch", {[](drivers::Driver& drv) { return NewSUSEProvisioner(drv); }});
  EXPECT_EQ(Registered().front().first, "Arch");
  // The former Arch member would have accepted ID=arch, so the answer "SUSE" shows that its
  // factory is gone and not merely overtaken.
  p = MatchProvisioner(d, *NewOsRelease("ID=arch\nID_LIKE=suse\n"));
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->String(), "SUSE");

  // An empty os-release is nobody's.
  p = MatchProvisioner(d, *NewOsRelease(""));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "OS type not recognized");
  // The registry is shared by the whole process and was changed above, so the library's own
  // members are registered again for the tests that follow.
  Init();
}

// The whole detection over the driver's SSH: the wait, the read of the
// guest's os-release, the walk; and its two failures.
TEST(DetectionTest, ReadsTheGuestsReleaseOverSSH) {
  log::Init();
  Init();
  test::support::FakeDriver d;
  {
    test::support::ScriptedGuest guest;
    guest.On("cat /etc/os-release", "NAME=\"Debian GNU/Linux\"\nID=debian\n");
    auto p = DetectProvisioner(d);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ((*p)->String(), "debian");
    EXPECT_EQ((*p)->GetOsReleaseInfo()->Name, "Debian GNU/Linux");
    // "exit 0" is the wait's probe for a working SSH connection and must come before the read.
    EXPECT_THAT(guest.Commands(), ElementsAre("exit 0", "cat /etc/os-release"));
  }
  {
    test::support::ScriptedGuest guest;
    guest.On("cat /etc/os-release", "ID=plan9\n");
    auto p = DetectProvisioner(d);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), "OS type not recognized");
  }
  {
    test::support::ScriptedGuest guest;
    // Here the read itself fails, which is reported apart from a release that was read but that no
    // member accepts.
    guest.On("cat /etc/os-release", "", 1);
    auto p = DetectProvisioner(d);
    ASSERT_FALSE(p);
    EXPECT_THAT(p.error().Text(), ::testing::StartsWith("Error getting SSH command: "));
  }
}

}  // namespace
}  // namespace castwick::provision
