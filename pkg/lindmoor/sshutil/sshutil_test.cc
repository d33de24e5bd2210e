#include "pkg/lindmoor/sshutil/sshutil.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/drivers/fake_driver.h"

namespace lindmoor::sshutil {
namespace {

using platform::Error;
using ::testing::StartsWith;

using castwick::drivers::FakeDriver;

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
              StartsWith("Error creating new native config from ssh using: docker, "
                         "{[] [/nonexistent/id_rsa]}: "));
}

}  // namespace
}  // namespace lindmoor::sshutil
