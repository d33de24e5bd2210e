#include "libcastwick/check/check.h"

#include <filesystem>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/log/log.h"
#include "test/support/fake_driver.h"
#include "test/support/temp_dir.h"
#include "test/support/test_certs.h"
#include "test/support/tls_engine.h"

namespace castwick::check {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class URLDriver : public test::support::FakeDriver {
 public:
  platform::Result<std::string> GetURL() override { return url; }
  platform::Result<std::string> url = std::string("tcp://127.0.0.1:2376");
};

// Our authority and one other, each with its client certificate, and an
// engine that trusts ours.
class CheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log::Init();
    Init();
    dir_ = new test::support::TempDir;
    auto ours = test::support::MakeTestCerts(*dir_ / "ours");
    auto other = test::support::MakeTestCerts(*dir_ / "other");
    ASSERT_TRUE(ours && other);
    ours_ = new auth::Options(*ours);
    other_ = new auth::Options(*other);
    fs::create_directories(*dir_ / "www");
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete ours_;
    delete other_;
  }

  void SetUp() override {
    auto d = std::make_unique<URLDriver>();
    driver_ = d.get();
    host_.Driver = std::move(d);
    host_.Name = "node-1";
    UseAuth(*ours_);
  }

  void UseAuth(const auth::Options& a, std::optional<swarm::Options> s = std::nullopt) {
    host::Options o;
    o.AuthOptions = a;
    o.SwarmOptions = std::move(s);
    host_.HostOptions = std::move(o);
  }

  static inline test::support::TempDir* dir_ = nullptr;
  static inline auth::Options* ours_ = nullptr;
  static inline auth::Options* other_ = nullptr;
  host::Host host_;
  URLDriver* driver_ = nullptr;
};

TEST_F(CheckTest, TheMachinesOwnCertificatesPassAndAnotherAuthoritysDoNot) {
  test::support::TLSEngine engine(*dir_ / "www", *dir_ / "ours");
  ASSERT_FALSE(engine.Addr().empty());
  driver_->url = "tcp://" + engine.Addr();

  auto ok = DefaultConnChecker().Check(host_, false);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->DockerHost, "tcp://" + engine.Addr());
  EXPECT_EQ(ok->AuthOptions, host_.AuthOptions());

  // The engine's authority is trusted, but the certificate offered is the
  // other authority's.
  auth::Options mixed = *other_;
  mixed.CaCertPath = ours_->CaCertPath;
  UseAuth(mixed);
  auto refused = DefaultConnChecker().Check(host_, false);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(),
              StartsWith("Error checking and/or regenerating the certs: There was an error "
                         "validating certificates for host \"" +
                         engine.Addr() + "\": "));
  EXPECT_THAT(refused.error().Text(),
              HasSubstr("You can attempt to regenerate them using 'castwick regenerate-certs "
                        "[name]'.\nBe advised that this will trigger a Docker daemon restart "
                        "which might stop running containers.\n"));

  // And no client certificate at all.
  auth::Options none = *ours_;
  none.ClientCertPath = (*dir_ / "absent.pem").string();
  UseAuth(none);
  EXPECT_FALSE(DefaultConnChecker().Check(host_, false));
}

TEST_F(CheckTest, SwarmChecks) {
  test::support::TLSEngine engine(*dir_ / "www", *dir_ / "ours");
  ASSERT_FALSE(engine.Addr().empty());
  driver_->url = "tcp://" + engine.Addr();

  auto no_master = DefaultConnChecker().Check(host_, true);
  ASSERT_FALSE(no_master);
  EXPECT_EQ(no_master.error().Text(),
            "\"node-1\" is not a swarm master. The --swarm flag is intended for use with swarm "
            "masters");

  // A manager that does not listen, on a machine whose engine answers.
  swarm::Options manager;
  manager.Master = true;
  manager.Host = "tcp://0.0.0.0:1";
  UseAuth(*ours_, manager);
  auto not_started = DefaultConnChecker().Check(host_, true);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().Text(), kErrSwarmNotStarted);
}

TEST(ParseSwarm, TheMachinesAddressWithTheSwarmPort) {
  struct Case {
    std::string engine, swarm, want;  // want empty: an error
  };
  const Case cases[] = {
      {"tcp://192.168.49.2:2376", "tcp://0.0.0.0:3376", "tcp://192.168.49.2:3376"},
      {"tcp://[fd00::2]:2376", "tcp://[::]:3376", "tcp://[fd00::2]:3376"},
      {"tcp://192.168.49.2:2376", "tcp://0.0.0.0", ""},
      {"tcp://192.168.49.2:2376", "tcp://0.0.0.0:", ""},
      {"tcp://192.168.49.2:2376", "tcp://[::1", ""},
  };
  for (const Case& c : cases) {
    host::Host h;
    h.Name = "n";
    swarm::Options manager;
    manager.Master = true;
    manager.Host = c.swarm;
    h.HostOptions = host::Options{};
    h.HostOptions->SwarmOptions = manager;
    auto got = ParseSwarm(c.engine, h);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.swarm;
    } else {
      ASSERT_TRUE(got) << c.swarm << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
  // A host without options is no swarm master either.
  host::Host bare;
  bare.Name = "n";
  EXPECT_FALSE(ParseSwarm("tcp://192.168.49.2:2376", bare));
}

}  // namespace
}  // namespace castwick::check
