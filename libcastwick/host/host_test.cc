#include "libcastwick/host/host.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/cwkerror/cwkerror.h"
#include "libcastwick/log/log.h"
#include "libcastwick/provision/registry.h"
#include "platform/clock/clock.h"
#include "test/support/fake_driver.h"
#include "test/support/scripted_guest.h"
#include "test/support/temp_dir.h"
#include "test/support/test_certs.h"
#include "test/support/tls_engine.h"

namespace castwick::host {
namespace {

namespace fs = std::filesystem;
using state::State;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Cmds = std::vector<std::string>;

// A driver whose machine changes state as its actions say, unless stuck.
class StateDriver : public test::support::FakeDriver {
 public:
  std::string GetMachineName() const override { return "node-1"; }
  platform::Result<State> GetState() override {
    ++state_reads;
    return machine_state;
  }
  platform::Result<std::string> GetURL() override { return url; }
  platform::Status Start() override { return Act("start", State::kRunning); }
  platform::Status Stop() override { return Act("stop", State::kStopped); }
  platform::Status Kill() override { return Act("kill", State::kStopped); }
  platform::Status Restart() override { return Act("restart", State::kRunning); }

  std::vector<std::string> calls;
  bool stuck = false;
  int state_reads = 0;
  platform::Result<std::string> url = std::string("tcp://127.0.0.1:2376");

 private:
  platform::Status Act(const std::string& what, State after) {
    calls.push_back(what);
    if (!stuck) machine_state = after;
    return platform::Ok();
  }
};

Cmds operator+(Cmds a, const Cmds& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char kListen[] = "if ! type netstat 1>/dev/null; then ss -tln; else netstat -tln; fi";
// One engine wait of a host: detection over SSH, then the listening check.
const Cmds kEngineWait = {"exit 0", "cat /etc/os-release", kListen};

class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log::Init();
    provision::Init();
    certs_ = new test::support::TempDir;
    auto a = test::support::MakeTestCerts(certs_->path());
    ASSERT_TRUE(a) << a.error().Text();
    auth_ = new auth::Options(*a);
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete auth_;
  }

  void SetUp() override {
    guest_.On("cat /etc/os-release", "ID=debian\nVERSION_ID=\"12\"\n");
    guest_.On("netstat -tln", "tcp   LISTEN 0  128  0.0.0.0:2376  0.0.0.0:*\n");
    auto d = std::make_unique<StateDriver>();
    driver_ = d.get();
    host_.Driver = std::move(d);
    host_.Name = "node-1";
  }

  static inline test::support::TempDir* certs_ = nullptr;
  static inline auth::Options* auth_ = nullptr;
  platform::clock::FakeClock clock_;
  platform::clock::ScopedClock scoped_{clock_};
  test::support::ScriptedGuest guest_;
  Host host_;
  StateDriver* driver_ = nullptr;
};

TEST_F(HostTest, StartStopAndKillWaitForTheState) {
  driver_->machine_state = State::kStopped;
  ASSERT_TRUE(host_.Start());
  EXPECT_EQ(driver_->machine_state, State::kRunning);
  EXPECT_THAT(guest_.Commands(), ElementsAreArray(kEngineWait));

  ASSERT_TRUE(host_.Stop());
  EXPECT_EQ(driver_->machine_state, State::kStopped);
  driver_->machine_state = State::kRunning;
  ASSERT_TRUE(host_.Kill());
  EXPECT_EQ(driver_->machine_state, State::kStopped);
  EXPECT_THAT(driver_->calls, ElementsAre("start", "stop", "kill"));
  // The engine is waited for only after a start.
  EXPECT_EQ(guest_.Commands().size(), kEngineWait.size());
}

TEST_F(HostTest, AMachineAlreadyInTheStateIsNotActedOn) {
  auto started = host_.Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "Machine \"node-1\" is already running.");
  EXPECT_NE(started.error().As<cwkerror::ErrHostAlreadyInState>(), nullptr);
  driver_->machine_state = State::kStopped;
  EXPECT_FALSE(host_.Kill());
  EXPECT_THAT(driver_->calls, IsEmpty());
  EXPECT_THAT(guest_.Commands(), IsEmpty());
}

TEST_F(HostTest, AStopThatNeverTakesGivesUpAfterSixtyChecks) {
  driver_->stuck = true;
  auto stopped = host_.Stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(), "Maximum number of retries (60) exceeded");
  EXPECT_EQ(driver_->state_reads, 1 + 60);
  EXPECT_EQ(clock_.Slept(), std::chrono::minutes(3));
}

TEST_F(HostTest, RestartDependsOnTheState) {
  struct Case {
    State from;
    std::vector<std::string> calls;
    Cmds commands;
  };
  const Case cases[] = {
      // A start waits for the engine, and the restart once more.
      {State::kStopped, {"start"}, kEngineWait + kEngineWait},
      {State::kRunning, {"restart"}, kEngineWait},
      {State::kPaused, {}, kEngineWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(state::String(c.from)));
    test::support::ScriptedGuest guest;
    guest.On("cat /etc/os-release", "ID=debian\n");
    guest.On("netstat -tln", "tcp   LISTEN 0  128  0.0.0.0:2376  0.0.0.0:*\n");
    driver_->calls.clear();
    driver_->machine_state = c.from;
    ASSERT_TRUE(host_.Restart());
    EXPECT_EQ(driver_->calls, c.calls);
    EXPECT_THAT(guest.Commands(), ElementsAreArray(c.commands));
  }
}

TEST_F(HostTest, UpgradeDependsOnTheEngineVersion) {
  const fs::path www = *certs_ / fmt::format("www-{}", ::getpid());
  fs::create_directories(www / "v1.15");
  test::support::TLSEngine engine(www, certs_->path());
  ASSERT_FALSE(engine.Addr().empty());
  driver_->url = "tcp://" + engine.Addr();
  std::string port = engine.Addr().substr(engine.Addr().rfind(':') + 1);

  Options opts;
  opts.AuthOptions = *auth_;
  // The server certificate that a new provisioning run makes goes beside,
  // not over the one the engine presents.
  opts.AuthOptions->ServerCertPath = (www / "server.pem").string();
  opts.AuthOptions->ServerKeyPath = (www / "server-key.pem").string();
  opts.AuthOptions->StorePath = (www / "machine").string();
  fs::create_directories(www / "machine");
  opts.EngineOptions = engine::Options{};
  opts.EngineOptions->InstallURL = "https://get.docker.com";
  host_.HostOptions = opts;

  // Up to 1.13.1 the engine was the docker-engine package: purged, and the
  // machine provisioned anew.
  {
    std::ofstream(www / "v1.15/version") << R"({"Version":"1.13.1"})";
    test::support::ScriptedGuest guest;
    guest.On("cat /etc/os-release", "ID=debian\n");
    guest.On("netstat -tln", "tcp LISTEN 0 128 0.0.0.0:" + port + " 0.0.0.0:*\n");
    guest.On("docker --version", "Docker version 20.10.24, build 297e128\n");
    auto up = host_.Upgrade();
    ASSERT_TRUE(up) << up.error().Text();
    Cmds cmds = guest.Commands();
    auto purge =
        std::find(cmds.begin(), cmds.end(),
                  "DEBIAN_FRONTEND=noninteractive sudo -E apt-get purge -y  docker-engine");
    ASSERT_NE(purge, cmds.end());
    // The new run detects the system again and ends with the engine enabled.
    EXPECT_THAT(Cmds(purge, cmds.end()), Contains("cat /etc/os-release"));
    EXPECT_EQ(cmds.back(), "sudo systemctl -f enable docker");
  }
  // Later engines are upgraded as a package and restarted.
  {
    std::ofstream(www / "v1.15/version") << R"({"Version":"17.03.0-ce"})";
    test::support::ScriptedGuest guest;
    guest.On("cat /etc/os-release", "ID=debian\n");
    ASSERT_TRUE(host_.Upgrade());
    EXPECT_THAT(
        guest.Commands(),
        ElementsAre("exit 0", "cat /etc/os-release", "sudo apt-get update",
                    "DEBIAN_FRONTEND=noninteractive sudo -E apt-get install -y  docker-engine",
                    "sudo systemctl daemon-reload", "sudo systemctl -f restart docker"));
  }
  // A stopped machine is started first.
  {
    test::support::ScriptedGuest guest;
    guest.On("cat /etc/os-release", "ID=debian\n");
    guest.On("netstat -tln", "tcp LISTEN 0 128 0.0.0.0:2376 0.0.0.0:*\n");
    driver_->machine_state = State::kStopped;
    driver_->calls.clear();
    ASSERT_TRUE(host_.Upgrade());
    EXPECT_EQ(driver_->calls, std::vector<std::string>{"start"});
  }
  fs::remove_all(www);
}

TEST_F(HostTest, DockerVersionAsksTheEngineWithTheMachinesCertificates) {
  const fs::path www = *certs_ / fmt::format("www-v-{}", ::getpid());
  fs::create_directories(www / "v1.15");
  std::ofstream(www / "v1.15/version") << R"({"Version":"20.10.24"})";
  test::support::TLSEngine engine(www, certs_->path());
  ASSERT_FALSE(engine.Addr().empty());
  driver_->url = "tcp://" + engine.Addr();

  // Without options there are no certificates to offer.
  auto none = host_.DockerVersion();
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), ::testing::StartsWith("Unable to query docker version: "));

  host_.HostOptions = Options{};
  host_.HostOptions->AuthOptions = *auth_;
  auto v = host_.DockerVersion();
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, "20.10.24");

  driver_->url = platform::Error("no address yet");
  EXPECT_FALSE(host_.DockerVersion());
  fs::remove_all(www);
}

TEST_F(HostTest, ProvisioningRunsNeedTheirOptions) {
  for (auto run : {&Host::Provision, &Host::ConfigureAuth, &Host::ConfigureAllAuth}) {
    auto r = (host_.*run)();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "the machine node-1 has no provisioning options");
  }
  EXPECT_THAT(guest_.Commands(), IsEmpty());
  Host empty;
  EXPECT_FALSE(empty.Start());
  EXPECT_FALSE(empty.WaitForDocker());
  EXPECT_EQ(empty.AuthOptions(), nullptr);
}

TEST_F(HostTest, TheJSONFormHasEveryFieldButTheRawDriver) {
  host_.ConfigVersion = 3;
  host_.DriverName = "fake";
  host_.RawDriver = "{\"secret\":1}";
  auto bare = host_.ToJSON();
  EXPECT_EQ(bare.dump(), R"({"ConfigVersion":3,"Driver":{},"DriverName":"fake","HostOptions":null,)"
                         R"("Name":"node-1"})");

  host_.HostOptions = Options{"fake", 2048, 20000, engine::Options{}, std::nullopt, *auth_};
  auto full = host_.ToJSON();
  const auto& o = full["HostOptions"];
  EXPECT_EQ(o["Memory"], 2048);
  EXPECT_TRUE(o["SwarmOptions"].is_null());
  EXPECT_EQ(o["AuthOptions"]["CaCertPath"], auth_->CaCertPath);
  EXPECT_TRUE(o["EngineOptions"].contains("TlsVerify"));
  EXPECT_FALSE(full.contains("RawDriver"));
}

}  // namespace
}  // namespace castwick::host
