#include "libcastwick/drivers/ssh_commands.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libcastwick/log/log.h"
#include "platform/clock/clock.h"
#include "test/support/fake_driver.h"
#include "test/support/temp_dir.h"

namespace castwick::drivers {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Puts a stand-in ssh program first on the search path; it runs the remote
// command line (its last argument) with sh, here.
class SSHCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { log::Init(); }
  void SetUp() override {
    std::string ssh = (dir_ / "ssh").string();
    std::ofstream(ssh) << "#!/bin/sh\nfor last; do :; done\nexec /bin/sh -c \"$last\"\n";
    ::chmod(ssh.c_str(), 0755);
    const char* p = std::getenv("PATH");
    path_ = p != nullptr ? p : "";
    ::setenv("PATH", (dir_.path() + ":" + path_).c_str(), 1);
    ssh::SetDefaultClient(std::string(ssh::kExternal));
  }
  void TearDown() override { ::setenv("PATH", path_.c_str(), 1); }

  test::support::TempDir dir_;
  std::string path_;
  test::support::FakeDriver d_;
};

TEST_F(SSHCommandsTest, ADriverFailureIsReturnedAsItComes) {
  d_.port = platform::Error("no port yet");
  auto c = GetSSHClientFromDriver(d_);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "no port yet");
}

TEST_F(SSHCommandsTest, RunGivesTheOutputAndAFailureTextWithKeysMasked) {
  auto ok = RunSSHCommandFromDriver(d_, "echo hello");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, "hello\n");

  std::string pem =
      "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\n-----END RSA PRIVATE KEY-----";
  auto bad = RunSSHCommandFromDriver(d_, "cat <<'E'\n" + pem + "\nE\nexit 1");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), HasSubstr("ssh command error:\ncommand : "));
  EXPECT_THAT(bad.error().Text(), HasSubstr("\nerr     : exit status 1\noutput  : "));
  EXPECT_EQ(bad.error().Text().find("MIIBOgIBAAJBAK"), std::string::npos) << bad.error().Text();
  EXPECT_THAT(bad.error().Text(), HasSubstr(log::kMaskMarker));
}

TEST_F(SSHCommandsTest, WaitForSSHEndsAtTheFirstSuccessAndGivesUpAfterSixtyTries) {
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock scoped(clock);
  // The stand-in fails until a marker file has been made twice over.
  std::string marks = (dir_ / "marks").string();
  std::ofstream(dir_ / "ssh") << "#!/bin/sh\necho x >> " << marks << "\n[ $(wc -l < " << marks
                              << ") -ge 3 ]\n";
  auto start = clock.Now();
  ASSERT_TRUE(WaitForSSH(d_));
  EXPECT_EQ(clock.Now() - start, std::chrono::seconds(6));

  std::ofstream(dir_ / "ssh") << "#!/bin/sh\nexit 255\n";
  auto r = WaitForSSH(d_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Too many retries waiting for SSH to be available.  Last error: "
            "Maximum number of retries (60) exceeded");
}

TEST_F(SSHCommandsTest, MachineInStateAsksTheDriverEachTime) {
  auto running = MachineInState(d_, state::State::kRunning);
  EXPECT_TRUE(running());
  d_.machine_state = state::State::kStopped;
  EXPECT_FALSE(running());
  d_.machine_state = platform::Error("gone");
  EXPECT_FALSE(running());
}

}  // namespace
}  // namespace castwick::drivers
