#include "pkg/lindmoor/provision/provision.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/log/log.h"
#include "libcastwick/provision/registry.h"
#include "libcastwick/provision/steps.h"
#include "pkg/lindmoor/config/config.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/shell/quote.h"
#include "test/support/fake_driver.h"
#include "test/support/fake_guest.h"
#include "test/support/temp_dir.h"
#include "test/support/test_certs.h"

namespace lindmoor::provision {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The root file system probe: df's type line, with df's own status.
constexpr char kProbe[] = "t=$(df --output=fstype /) && printf '%s\\n' \"$t\" | tail -n 1";

class TestDriver : public test::support::FakeDriver {
 public:
  std::string GetMachineName() const override { return "node-1"; }
};

// The Buildroot unit for the engine options of Options() on ext4.
constexpr char kBuildrootUnit[] =
    "[Unit]\n"
    "Description=Docker Application Container Engine\n"
    "Documentation=https://docs.docker.com\n"
    "After=network-online.target lindmoor-automount.service nss-lookup.target docker.socket "
    "firewalld.service containerd.service time-set.target\n"
    "Wants=network-online.target containerd.service\n"
    "Requires=docker.socket\n"
    "StartLimitBurst=3\n"
    "StartLimitIntervalSec=60\n"
    "[Service]\n"
    "Type=notify\n"
    "Restart=always\n"
    "\n"
    "Environment=\"HTTP_PROXY=http://proxy:3128\"\n"
    "Environment=\"RATE=50%%\"\n"
    "\n"
    "ExecStart=\n"
    "ExecStart=/usr/bin/dockerd -H tcp://0.0.0.0:2376 \\\n"
    "\t-H fd:// --containerd=/run/containerd/containerd.sock \\\n"
    "\t-H unix:///var/run/docker.sock \\\n"
    "\t--default-ulimit=nofile=1048576:1048576 \\\n"
    "\t--tlsverify \\\n"
    "\t--tlscacert /etc/docker/ca.pem \\\n"
    "\t--tlscert /etc/docker/server.pem \\\n"
    "\t--tlskey /etc/docker/server-key.pem --label env=test --label provider=fake "
    "--insecure-registry 10.0.0.0/24 --registry-mirror https://mirror.example --debug \n"
    "ExecReload=/bin/kill -s HUP $MAINPID\n"
    "\n"
    "# Limits other than infinity make the kernel account for every process, which\n"
    "# costs time; the containers' own cgroups do that accounting instead.\n"
    "LimitNOFILE=infinity\n"
    "LimitNPROC=infinity\n"
    "LimitCORE=infinity\n"
    "\n"
    "# TasksMax needs systemd 226 or later; an older systemd ignores the line\n"
    "# with a warning.\n"
    "TasksMax=infinity\n"
    "\n"
    "# Delegate=yes: systemd leaves the cgroups of the containers below alone.\n"
    "Delegate=yes\n"
    "\n"
    "# On stop only the engine process is killed, not every process of its cgroup.\n"
    "KillMode=process\n"
    "OOMScoreAdjust=-500\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

class ToolProvisionerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    castwick::log::Init();
    castwick::provision::Init();
    Init();
  }

  // Tests that run several cases call it again to start each afresh.
  void SetUp() override {
    dir_.Clear();
    guest_ = std::make_unique<test::support::FakeGuest>(dir_ / "guest");
  }

  template <class P>
  std::unique_ptr<P> Make() {
    auto p = std::make_unique<P>(driver_);
    guest_->Attach(*p);
    p->AuthOptions = castwick::provision::setRemoteAuthOptions(*p);
    p->EngineOptions = Options();
    return p;
  }

  static castwick::engine::Options Options() {
    castwick::engine::Options e;
    e.Labels = {"env=test"};
    e.InsecureRegistry = {"10.0.0.0/24"};
    e.RegistryMirror = {"https://mirror.example"};
    e.Env = {"HTTP_PROXY=http://proxy:3128", "RATE=50%"};
    e.ArbitraryFlags = {"debug"};
    return e;
  }

  test::support::TempDir dir_;
  std::unique_ptr<test::support::FakeGuest> guest_;
  TestDriver driver_;
  platform::clock::FakeClock clock_;
  platform::clock::ScopedClock scoped_{clock_};
};

TEST_F(ToolProvisionerTest, DetectionOfTheToolsSystems) {
  struct Case {
    const char* os_release;
    const char* name;
  };
  // The library's members come first: a stock Ubuntu gets the library's.
  const Case cases[] = {
      {"ID=buildroot\nVERSION_ID=\"2023.02\"\n", "buildroot"},
      {"ID=ubuntu\nVERSION_ID=\"22.04\"\n", "ubuntu(systemd)"},
  };
  for (const Case& c : cases) {
    auto info = castwick::provision::NewOsRelease(c.os_release);
    auto p = castwick::provision::MatchProvisioner(driver_, *info);
    ASSERT_TRUE(p) << c.os_release;
    EXPECT_EQ((*p)->String(), c.name);
  }
  UbuntuProvisioner ubuntu(driver_);
  ubuntu.SetOsReleaseInfo(*castwick::provision::NewOsRelease("ID=ubuntu\nVERSION_ID=12.04\n"));
  EXPECT_TRUE(ubuntu.CompatibleWithHost());
  EXPECT_EQ(ubuntu.String(), "ubuntu");
  EXPECT_TRUE(ubuntu.Package("docker", castwick::provision::PackageAction::kInstall));
  EXPECT_THAT(guest_->Commands(), IsEmpty());
}

TEST_F(ToolProvisionerTest, TheEngineUnitLandsAsWrittenAndRestartsOnlyThroughTheComparison) {
  guest_->Reply(kProbe, "ext4\n");
  auto p = Make<BuildrootProvisioner>();
  auto opts = p->GenerateDockerOptions(2376);
  ASSERT_TRUE(opts) << opts.error().Text();
  EXPECT_EQ(opts->EngineOptions, kBuildrootUnit);
  EXPECT_EQ(opts->EngineOptionsPath, "/lib/systemd/system/docker.service");
  // The guest's shell wrote it byte for byte; $MAINPID stayed a reference.
  EXPECT_EQ(guest_->File("/lib/systemd/system/docker.service.new"), kBuildrootUnit);
  EXPECT_THAT(
      guest_->Commands(),
      ElementsAre(kProbe, StartsWith("sudo mkdir -p /lib/systemd/system && printf %s \"[Unit]\n"),
                  "sudo diff -u /lib/systemd/system/docker.service "
                  "/lib/systemd/system/docker.service.new || { sudo mv "
                  "/lib/systemd/system/docker.service.new /lib/systemd/system/docker.service && "
                  "sudo systemctl -f daemon-reload && sudo systemctl -f enable docker && sudo "
                  "systemctl -f restart docker; }"));
  // The provisioner's own entries stay as given.
  EXPECT_EQ(p->EngineOptions.Env, Options().Env);
  // A second call renders the provider label twice: the unit differs.
  auto again = p->GenerateDockerOptions(2376);
  ASSERT_TRUE(again);
  EXPECT_THAT(again->EngineOptions, HasSubstr("--label provider=fake --label provider=fake "));
}

TEST_F(ToolProvisionerTest, NoPivotWhenTheRootIsInMemoryOrUnknown) {
  struct Case {
    std::string name;
    bool fails;
    std::string fs;
    bool no_pivot;
  };
  const Case cases[] = {
      {"rootfs", false, "rootfs\n", true},
      {"ext4", false, "  ext4 \n", false},
      {"df fails", true, "", true},
  };
  const std::string lines =
      "Restart=always\n\n# DOCKER_RAMDISK: no pivot_root in the engine (a root in memory has "
      "none), MS_MOVE instead.\nEnvironment=DOCKER_RAMDISK=yes\n\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.fails) {
      guest_->Fail(kProbe);
    } else {
      guest_->Reply(kProbe, c.fs);
    }
    auto p = Make<UbuntuProvisioner>();
    auto opts = p->GenerateDockerOptions(2376);
    ASSERT_TRUE(opts) << opts.error().Text();
    EXPECT_EQ(opts->EngineOptions.find(lines) != std::string::npos, c.no_pivot);
    EXPECT_EQ(opts->EngineOptions.find("DOCKER_RAMDISK") != std::string::npos, c.no_pivot);
    // The Ubuntu unit: no automount unit, its own notes and no start time-out.
    EXPECT_THAT(opts->EngineOptions, HasSubstr("After=network-online.target nss-lookup.target"));
    EXPECT_THAT(opts->EngineOptions, HasSubstr("StartLimitIntervalSec=60\n\n[Service]\n"));
    EXPECT_THAT(opts->EngineOptions, HasSubstr("TasksMax=infinity\nTimeoutStartSec=0\n\n"));
    EXPECT_THAT(opts->EngineOptions,
                HasSubstr("# other container runtimes.\nExecStart=\nExecStart=/usr/bin/dockerd"));
    TearDown();
  }
}

// The probe's line in a real shell, over stand-ins for df: its status is
// df's, so a df that fails is a failed probe (and the no-pivot lines go in),
// while a working df's type comes out as the last line of its output.
TEST_F(ToolProvisionerTest, TheRootProbesStatusIsDfs) {
  struct Case {
    std::string name;
    std::string df;  // the stand-in's script
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"ext4", "printf 'Type\\next4\\n'", "ext4"},
      {"rootfs", "printf 'Type\\nrootfs\\n'", "rootfs"},
      {"df fails", "echo 'df: cannot read table of mounted file systems' >&2; exit 1",
       std::nullopt},
      {"df fails after its header", "printf 'Type\\n'; exit 1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "df") << "#!/bin/sh\n" << c.df << "\n";
    fs::permissions(bin / "df", fs::perms(0755));
    guest_->Shelled("", {"PATH=" + bin.string()});
    auto p = Make<BuildrootProvisioner>();
    auto type = rootFileSystemType(*p);
    ASSERT_EQ(type.has_value(), c.type.has_value()) << (type ? *type : type.error().Text());
    if (c.type) {
      EXPECT_EQ(*type, *c.type);
    }
    TearDown();
  }
}

TEST_F(ToolProvisionerTest, ValuesTheUnitCannotCarryAreRefusedBeforeTheGuestIsTouched) {
  const std::string pwned = (dir_ / "pwned").string();
  for (const std::vector<std::string>& labels : std::vector<std::vector<std::string>>{
           {"a b"}, {"$(touch " + pwned + ")"}, {"a\nExecStartPre=/bin/x"}, {"a'b"}}) {
    auto p = Make<BuildrootProvisioner>();
    castwick::engine::Options e;
    e.Labels = labels;
    auto run = p->Provision({}, {}, e);
    ASSERT_FALSE(run);
    EXPECT_THAT(guest_->Commands(), IsEmpty());
  }
  EXPECT_FALSE(fs::exists(pwned));

  // Quoted safely, but still not for systemd: a lone ";" starts a second
  // command, a byte that is not UTF-8 drops the whole line, an entry whose
  // name is no variable's is dropped. Both provisioners refuse them first.
  auto with = [](auto field, const std::vector<std::string>& v) {
    castwick::engine::Options e = Options();
    e.*field = v;
    return e;
  };
  using E = castwick::engine::Options;
  const E refused[] = {
      with(&E::ArbitraryFlags, {"debug ;"}),
      with(&E::Labels, {";"}),
      with(&E::Labels, {"note=caf\xc3"}),
      with(&E::Env, {"NOTE=\xff"}),
      with(&E::Env, {"A B=c"}),
      with(&E::Env, {"1X=y"}),
      // Empty words, non-characters, a value longer than the write carries,
      // and the names the unit itself sets (no-pivot) and reads (ExecReload):
      // the same rule as every member's.
      with(&E::Labels, {""}),
      with(&E::InsecureRegistry, {""}),
      with(&E::ArbitraryFlags, {" debug"}),
      with(&E::Labels, {"note=\xef\xbf\xbf"}),
      with(&E::Env, {"HTTP_PROXY=\xef\xb7\x90"}),
      with(&E::Labels, {std::string(140000, 'x')}),
      with(&E::Env, {"DOCKER_RAMDISK="}),
      with(&E::Env, {"MAINPID=1"}),
  };
  for (const E& e : refused) {
    for (bool ubuntu : {false, true}) {
      SetUp();
      std::unique_ptr<BuildrootProvisioner> p;
      if (ubuntu) {
        p = Make<UbuntuProvisioner>();
      } else {
        p = Make<BuildrootProvisioner>();
      }
      auto run = p->Provision({}, {}, e);
      ASSERT_FALSE(run);
      EXPECT_THAT(run.error().Text(), HasSubstr("cannot be written to the engine's options file"));
      EXPECT_THAT(guest_->Commands(), IsEmpty());
      TearDown();
    }
  }
}

// The runtime of the profile picks the options written.
TEST_F(ToolProvisionerTest, TheProfilesRuntimePicksTheOptions) {
  const fs::path home = dir_ / "home" / ".lindmoor";
  fs::create_directories(home / "profiles" / "p1");
  ::setenv("LINDMOOR_HOME", home.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  struct Case {
    std::string runtime;
    std::vector<std::string> first;  // the first command, or none at all
  };
  const Case cases[] = {
      {"containerd", {}},
      {"cri-o",
       {"sudo mkdir -p /etc/sysconfig && printf %s \"\nCRIO_LINDMOOR_OPTIONS='"
        "--insecure-registry 10.0.0.0/24 '\n\" | sudo tee /etc/sysconfig/crio.lindmoor && "
        "sudo systemctl restart crio"}},
      {"crio",
       {"sudo mkdir -p /etc/sysconfig && printf %s \"\nCRIO_LINDMOOR_OPTIONS='"
        "--insecure-registry 10.0.0.0/24 '\n\" | sudo tee /etc/sysconfig/crio.lindmoor && "
        "sudo systemctl restart crio"}},
      {"", {kProbe}},
      {"docker", {kProbe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime);
    guest_ = std::make_unique<test::support::FakeGuest>(dir_ / ("rt-" + c.runtime));
    config::ClusterConfig cc;
    cc.Name = "p1";
    cc.KubernetesConfig.ContainerRuntime = c.runtime;
    ASSERT_TRUE(config::DefaultLoader().WriteConfigToFile("p1", cc));
    auto p = Make<BuildrootProvisioner>();
    ASSERT_TRUE(setContainerRuntimeOptions("p1", *p));
    std::vector<std::string> got = guest_->Commands();
    got.resize(std::min(got.size(), c.first.size()));
    EXPECT_EQ(got, c.first);
    if (c.first.empty()) {
      EXPECT_THAT(guest_->Commands(), IsEmpty());
    }
    if (c.runtime == "cri-o") {
      EXPECT_EQ(guest_->File("/etc/sysconfig/crio.lindmoor"),
                "\nCRIO_LINDMOOR_OPTIONS='--insecure-registry 10.0.0.0/24 '\n");
      // The restart is part of the same command line, after the write.
      EXPECT_EQ(guest_->File("/.systemctl"), "systemctl restart crio\n");
    }
  }
  auto missing = setContainerRuntimeOptions("absent", *Make<BuildrootProvisioner>());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), StartsWith("getting cluster config"));
  ::unsetenv("LINDMOOR_HOME");  // NOLINT(concurrency-mt-unsafe)
}

TEST_F(ToolProvisionerTest, TheServerCertificateNamesEachNameOnceInOrder) {
  auto a = test::support::MakeTestCerts(dir_ / "certs");
  ASSERT_TRUE(a);
  auto p = Make<BuildrootProvisioner>();
  p->AuthOptions = *a;
  p->AuthOptions.ServerCertPath = (dir_ / "machine-server.pem").string();
  p->AuthOptions.ServerKeyPath = (dir_ / "machine-server-key.pem").string();
  p->AuthOptions.StorePath = (dir_ / "store").string();
  p->AuthOptions.ServerCertSANs = {"localhost", "extra.example"};
  // The same address for IP and SSH; the guest cannot be reached, so the
  // run ends at the copy onto it, after the local steps.
  driver_.host = std::string("127.0.0.1");
  driver_.port = 1;
  auto capture = platform::log::CaptureDiagnostic();
  auto r = configureAuth(*p);
  ASSERT_FALSE(r);
  EXPECT_THAT(
      capture.sink().Texts(),
      Contains(HasSubstr(".node-1 san=[127.0.0.1 extra.example lindmoor localhost node-1]")));
  EXPECT_TRUE(fs::exists(p->AuthOptions.ServerCertPath));
  // The client's key is its owner's alone; the certificates are for all.
  auto mode = [](const fs::path& f) {
    struct stat st {};
    ::stat(f.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(dir_ / "store/key.pem"), 0600u);
  EXPECT_EQ(mode(dir_ / "store/cert.pem"), 0644u);
  EXPECT_EQ(mode(dir_ / "store/ca.pem"), 0644u);
  EXPECT_EQ(mode(dir_ / "store"), 0700u);
  EXPECT_THAT(capture.sink().Texts(), Contains(HasSubstr("duration metric: took ")));
}

// The store and its missing parents are made owner-only; a store that exists
// keeps its own mode.
TEST_F(ToolProvisionerTest, TheStoreIsMadeOwnerOnlyButAnExistingOneIsLeftAlone) {
  auto a = test::support::MakeTestCerts(dir_ / "certs");
  ASSERT_TRUE(a);
  auto mode = [](const fs::path& f) {
    struct stat st {};
    EXPECT_EQ(::stat(f.c_str(), &st), 0) << f;
    return st.st_mode & 07777;
  };
  a->StorePath = (dir_ / "new/machines/m1").string();
  ASSERT_TRUE(copyHostCerts(*a));
  EXPECT_EQ(mode(dir_ / "new"), 0700u);
  EXPECT_EQ(mode(dir_ / "new/machines/m1"), 0700u);
  EXPECT_EQ(mode(dir_ / "new/machines/m1/key.pem"), 0600u);

  fs::create_directories(dir_ / "old");
  ASSERT_EQ(::chmod((dir_ / "old").c_str(), 0750), 0);
  a->StorePath = (dir_ / "old").string();
  ASSERT_TRUE(copyHostCerts(*a));
  EXPECT_EQ(mode(dir_ / "old"), 0750u);
  EXPECT_EQ(mode(dir_ / "old/ca.pem"), 0644u);
}

TEST_F(ToolProvisionerTest, TheTLSSetUpIsRetriedForTwoMinutesThenTheRunFails) {
  auto a = test::support::MakeTestCerts(dir_ / "certs");
  ASSERT_TRUE(a);
  a->ServerCertPath = (dir_ / "machine-server.pem").string();
  a->ServerKeyPath = (dir_ / "machine-server-key.pem").string();
  a->StorePath = (dir_ / "store").string();
  // The guest's commands answer, but its SSH port for the copies does not.
  driver_.host = std::string("127.0.0.1");
  driver_.port = 1;
  auto p = Make<BuildrootProvisioner>();
  auto capture = platform::log::CaptureDiagnostic();
  auto run = p->Provision({}, *a, Options());
  ASSERT_FALSE(run);
  int attempts = 0;
  for (const auto& t : capture.sink().Texts()) {
    attempts += t.find("configureAuth failed: ") != std::string::npos;
  }
  EXPECT_GT(attempts, 10);
  EXPECT_THAT(capture.sink().Texts(),
              Contains(HasSubstr("Error configuring auth during provisioning")));
  // Two minutes of back-off, and the SSH runner's own waits of the attempt
  // that began before they were up.
  EXPECT_LT(clock_.Slept(), std::chrono::minutes(3));
  // The host name was set first; nothing of the runtime's options ran.
  EXPECT_THAT(guest_->Commands(), Contains(StartsWith("sudo hostname node-1")));
  EXPECT_THAT(guest_->Commands(), Not(Contains(HasSubstr("df --output"))));
}

}  // namespace
}  // namespace lindmoor::provision
