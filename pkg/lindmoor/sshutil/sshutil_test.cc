#include "pkg/lindmoor/sshutil/sshutil.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lindmoor::sshutil {
namespace {

using platform::Error;
using ::testing::HasSubstr;

// A driver that answers the SSH questions from its fields.
class FakeDriver : public castwick::drivers::Driver {
 public:
  platform::Result<std::string> host = std::string("192.168.49.2");
  platform::Result<int> port = 22;
  std::string key;
  std::string user = "docker";

  platform::Status Create() override { return platform::Ok(); }
  std::string DriverName() const override { return "fake"; }
  std::vector<std::shared_ptr<castwick::cwkflag::Flag>> GetCreateFlags() const override {
    return {};
  }
  platform::Result<std::string> GetIP() override { return host; }
  std::string GetMachineName() const override { return "m"; }
  platform::Result<std::string> GetSSHHostname() override { return host; }
  std::string GetSSHKeyPath() const override { return key; }
  platform::Result<int> GetSSHPort() override { return port; }
  std::string GetSSHUsername() const override { return user; }
  platform::Result<castwick::state::State> GetState() override {
    return castwick::state::State::kRunning;
  }
  platform::Result<std::string> GetURL() override { return Error("no url"); }
  platform::Status Kill() override { return platform::Ok(); }
  platform::Status PreCreateCheck() override { return platform::Ok(); }
  platform::Status Remove() override { return platform::Ok(); }
  platform::Status Restart() override { return platform::Ok(); }
  platform::Status SetConfigFromFlags(const castwick::drivers::DriverOptions&) override {
    return platform::Ok();
  }
  platform::Status Start() override { return platform::Ok(); }
  platform::Status Stop() override { return platform::Ok(); }
};

TEST(NewSSHHost, ReadsTheDriverAndWrapsItsFailures) {
  FakeDriver d;
  d.key = "/k";
  auto h = newSSHHost(d);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->IP, "192.168.49.2");
  EXPECT_EQ(h->Port, 22);
  EXPECT_EQ(h->SSHKeyPath, "/k");
  EXPECT_EQ(h->Username, "docker");

  d.host = Error("no address yet");
  EXPECT_EQ(newSSHHost(d).error().Text(), "Error getting ssh host name for driver: no address yet");
  d.host = std::string("h");
  d.port = Error("no port");
  EXPECT_EQ(NewSSHClient(d).error().Text(),
            "Error creating new ssh host from driver: Error getting ssh port for driver: no port");
}

TEST(KeyPath, AnEmptyDriverKeyMeansTheUsersDefaultKey) {
  const char* old = std::getenv("HOME");
  std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(KeyPath(sshHost{"h", 22, "", "u"}), "/home/someone/.ssh/id_rsa");
  EXPECT_EQ(KeyPath(sshHost{"h", 22, "/m/id", "u"}), "/m/id");
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(NewSSHClient, AKeyThatCannotBeReadFailsBeforeAnyDial) {
  FakeDriver d;
  d.key = "/nonexistent/id_rsa";
  auto c = NewSSHClient(d);
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Text(),
              HasSubstr("Error creating new native config from ssh using: docker, "));
}

}  // namespace
}  // namespace lindmoor::sshutil
