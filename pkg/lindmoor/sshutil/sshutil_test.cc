/*
 * Checks how driver reports become an SSH connection, from the wrapped error texts to the choice
 * of key and the dial. A FakeDriver stands in for the machine, and each test overrides only the
 * fields it needs. HOME is shared by the whole process, so the tests that change it put the saved
 * value back.
 */
#include "pkg/lindmoor/sshutil/sshutil.h"

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "test/support/fake_driver.h"
#include "test/support/temp_dir.h"

namespace lindmoor::sshutil {
namespace {

using platform::Error;
using ::testing::Contains;
using ::testing::StartsWith;

using test::support::FakeDriver;

TEST(NewSSHHost, ReadsTheDriverAndWrapsItsFailures) {
  FakeDriver d;
  d.key = "/k";
  auto h = newSSHHost(d);
  ASSERT_TRUE(h);
  // Host, port and user here are the FakeDriver's defaults; only the key was set above.
  EXPECT_EQ(h->IP, "192.168.49.2");
  EXPECT_EQ(h->Port, 22);
  EXPECT_EQ(h->SSHKeyPath, "/k");
  EXPECT_EQ(h->Username, "docker");

  d.host = Error("no address yet");
  EXPECT_EQ(newSSHHost(d).error().Text(), "Error getting ssh host name for driver: no address yet");
  d.host = std::string("h");
  // The host works again by now, so the port's failure is the one reported. Going through
  // NewSSHClient shows both layers of wrapping.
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
  // The first pair of brackets is the empty password list, the second the key files.
  EXPECT_THAT(c.error().Text(),
              StartsWith("Error creating new native config from ssh using: docker, "
                         "{[] [/nonexistent/id_rsa]}: "));
}

TEST(NewSSHClient, WithoutADriverKeyUsesTheHomeKeyAndDialsAColonHostInBrackets) {
  platform::clock::FakeClock clock;  // the dial's back-off waits on it
  platform::clock::ScopedClock scoped(clock);
  namespace fs = std::filesystem;
  const test::support::TempDir home;
  fs::create_directories(home / ".ssh");
  const std::string key = (home / ".ssh" / "id_rsa").string();
  // Needs ssh-keygen on the PATH. The key must be a real one, because building the configuration
  // fails on a key it cannot read.
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + key + "'").c_str()), 0);
  const char* old = std::getenv("HOME");
  // HOME is changed only around the call and restored before the assertions, so a failing ASSERT
  // cannot leave it pointing at the temporary directory.
  std::string saved = old != nullptr ? old : "";
  ::setenv("HOME", home.path().c_str(), 1);

  auto capture = platform::log::CaptureDiagnostic();
  FakeDriver d;
  d.host = std::string("::1");
  d.port = 1;  // nothing listens there
  auto c = NewSSHClient(d);
  ::setenv("HOME", saved.c_str(), 1);

  // The key was read (else the configuration fails); only the dial failed.
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Text(), StartsWith("dial tcp [::1]:1: "));
  // "IP:::1" is the label "IP:" followed by the host "::1"; SSHKeyPath is blank because the driver
  // gave no key.
  EXPECT_THAT(capture.sink().Texts(),
              Contains("new ssh client: {IP:::1 Port:1 SSHKeyPath: Username:docker}"));
  EXPECT_THAT(capture.sink().Texts(), Contains(StartsWith("dial failure (will retry): ")));
}

}  // namespace
}  // namespace lindmoor::sshutil
