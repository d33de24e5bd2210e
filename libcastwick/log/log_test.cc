#include "libcastwick/log/log.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace castwick::log {
namespace {

using ::testing::ElementsAre;

constexpr char kKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAx\nabc\n-----END RSA PRIVATE KEY-----";
constexpr char kCert[] = "-----BEGIN CERTIFICATE-----\nMIIC+zCCAeOg\n-----END CERTIFICATE-----\n";

struct Fixture {
  platform::io::StringWriter out, err;
  FmtMachineLogger logger{&out, &err, std::make_shared<HistoryRecorder>()};
};

TEST(MachineLogger, StreamsAndHistory) {
  Fixture f;
  f.logger.Debug("hidden", 1);
  f.logger.Info("a", 1, 2, "b");
  f.logger.Warnf("warn {}", 3);
  f.logger.Error("bad", "thing");
  f.logger.SetDebug(true);
  f.logger.Debugf("shown {}", "now");

  EXPECT_EQ(f.out.Text(), "a 1 2 b\nwarn 3\n");
  EXPECT_EQ(f.err.Text(), "bad thing\nshown now\n");
  // Texts join without spaces in the history; two non-texts get one between them.
  EXPECT_THAT(f.logger.History(),
              ElementsAre("hidden1", "a1 2b", "warn 3", "badthing", "shown now"));
}

TEST(MachineLogger, SwapsStreams) {
  Fixture f;
  platform::io::StringWriter other;
  f.logger.SetOutWriter(&other);
  f.logger.SetErrWriter(&other);
  f.logger.Info("x");
  f.logger.Errorf("y");
  EXPECT_EQ(f.out.Text(), "");
  EXPECT_EQ(other.Text(), "x\ny\n");
}

TEST(MaskPEM, Table) {
  const std::string marker(kMaskMarker);
  struct Case {
    std::string in, want;
  };
  const Case kCases[] = {
      {std::string("before ") + kKey + " after", "before " + marker + " after"},
      {std::string("cert: ") + kCert + "tail", "cert: " + marker + "\ntail"},
      // Each block goes on its own; the text between them stays.
      {std::string(kCert) + "| sudo tee /etc/docker/ca.pem && printf " + kKey + "!",
       marker + "\n| sudo tee /etc/docker/ca.pem && printf " + marker + "!"},
      // A whole block, then one cut off before its end line.
      {std::string(kKey) + " then " + "-----BEGIN CERTIFICATE-----\nMIIC",
       marker + " then " + marker},
      // Output cut off before the end line: everything from the begin line goes.
      {"printf '-----BEGIN RSA PRIVATE KEY-----\nMIIEow", "printf '" + marker},
      {"-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----", marker},
      {"no block -----BEGIN here", "no block -----BEGIN here"},
      {"plain", "plain"},
  };
  for (const Case& c : kCases) EXPECT_EQ(MaskPEM(c.in), c.want) << c.in;
}

TEST(MachineLogger, MasksBeforeKeepingOrWriting) {
  Fixture f;
  f.logger.SetDebug(true);
  f.logger.Infof("sudo tee /etc/docker/ca.pem <<< {} done", kCert);
  f.logger.Debug("key", std::string(kKey).substr(0, 40));
  f.logger.Error(kKey);
  for (const std::string& line : f.logger.History()) {
    EXPECT_EQ(line.find("MII"), std::string::npos) << line;
    EXPECT_EQ(line.find("-----"), std::string::npos) << line;
  }
  EXPECT_EQ(f.out.Text().find("MII"), std::string::npos);
  EXPECT_EQ(f.err.Text().find("MII"), std::string::npos);
  EXPECT_EQ(f.logger.History()[0],
            "sudo tee /etc/docker/ca.pem <<< " + std::string(kMaskMarker) + "\n done");
}

TEST(HistoryRecorder, KeepsEveryLineOfConcurrentWriters) {
  HistoryRecorder h;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&h, t] {
      for (int i = 0; i < 250; ++i) h.Recordf("{}-{}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  h.Record("x", 1);
  std::vector<std::string> lines = h.History();
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.back(), "x1");
}

TEST(Logger, PackageFunctionsReachTheLibraryLogger) {
  size_t before = Logger().History().size();
  Warnf("Trying {}", "x");
  Debug("d");
  std::vector<std::string> h = Logger().History();
  ASSERT_EQ(h.size(), before + 2);
  EXPECT_EQ(h[before], "Trying x");
  EXPECT_EQ(h[before + 1], "d");
}

}  // namespace
}  // namespace castwick::log
