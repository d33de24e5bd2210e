/*
 * Checks the CRIO manager by the commands it hands to a fake runner and by what it makes of their
 * output and exit codes. A test first queues the expected commands with their results, in the
 * order the manager will run them, and then calls the manager. The parser of the cgroup manager is
 * tested on plain text, without a runner.
 */
#include "pkg/lindmoor/cruntime/crio.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/support/fake_runner.h"
#include "test/support/systemd_services.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;
using test::support::SystemdServices;

// The manager keeps a reference to the runner, so runner_ must be declared first: members are
// built in this order and destroyed in reverse.
class CRIOTest : public testing::Test {
 protected:
  FakeRunner runner_;
  CRIO crio_{runner_, SystemdServices(runner_)};
};

TEST_F(CRIOTest, PodmanCommandsWithTheirPhrases) {
  struct Case {
    std::function<platform::Status(CRIO&)> op;
    Args command;
    std::string phrase;
  };
  const std::vector<Case> cases = {
      {[](CRIO& c) { return c.LoadImage("/tmp/i.tar"); },
       {"sudo", "podman", "load", "-i", "/tmp/i.tar"},
       "crio load image"},
      {[](CRIO& c) { return c.PushImage("me/app"); },
       {"sudo", "podman", "push", "me/app"},
       "crio push image"},
      {[](CRIO& c) { return c.SaveImage("me/app", "/tmp/o.tar"); },
       {"sudo", "podman", "save", "me/app", "-o", "/tmp/o.tar"},
       "crio save image"},
      {[](CRIO& c) { return c.TagImage("a", "b"); },
       {"sudo", "podman", "tag", "a", "b"},
       "crio tag image"},
  };
  for (const Case& c : cases) {
    // A fresh runner and manager for each row keep the queued commands of one case out of the
    // next.
    FakeRunner runner;
    CRIO m(runner, SystemdServices(runner));
    runner.Expect(c.command);
    // The same command is queued twice, first succeeding and then failing, to match the two calls
    // of op below.
    runner.Expect(c.command).Exit(1);
    EXPECT_TRUE(c.op(m));
    EXPECT_THAT(c.op(m).error().Text(), testing::StartsWith(c.phrase + ": sudo podman "));
  }
}

TEST_F(CRIOTest, VersionIsTheFirstLineWithoutItsLabel) {
  // Only the first line counts, and its label is cut off: "crio version 1.24.1" gives "1.24.1",
  // and the GitCommit line is dropped.
  runner_.Expect({"crio", "--version"}).Stdout("crio version 1.24.1\nGitCommit: abc\n");
  runner_.Expect({"crio", "--version"}).Exit(1);
  EXPECT_EQ(*crio_.Version(), "1.24.1");
  EXPECT_THAT(crio_.Version().error().Text(), testing::StartsWith("crio version: "));
}

TEST(CrioCgroupManagerTest, TheLastFirstColumnLineWins) {
  // A later match replaces an earlier one, so cgroupfs followed by systemd gives systemd. An empty
  // quoted value counts as a match and gives an empty string, not the default.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[crio]\n  cgroup_manager = \"cgroupfs\"\n", "systemd"},  // indented: not read
      {"cgroup_manager = \"cgroupfs\"\n", "cgroupfs"},
      {"cgroup_manager = \"cgroupfs\"\ncgroup_manager = \"systemd\"\n", "systemd"},
      {"cgroup_manager=\"cgroupfs\"\n", "systemd"},  // no " = "
      {"cgroup_manager = \"\"\n", ""},
      {"", "systemd"},
  };
  for (const auto& [config, want] : cases) EXPECT_EQ(crioCgroupManager(config), want) << config;
}

TEST_F(CRIOTest, ImageExistsNeedsOnlyTheSha) {
  const Args inspect = {"sudo", "podman", "image", "inspect", "--format", "{{.Id}}", "app"};
  runner_.Expect(inspect).Stdout("abc\n");
  runner_.Expect(inspect).Stdout("abc\n");
  // The third call passes an empty sha, which asks for no comparison, so the failed inspect alone
  // makes the answer false.
  runner_.Expect(inspect).Exit(125);
  EXPECT_TRUE(crio_.ImageExists("app", "abc"));
  EXPECT_FALSE(crio_.ImageExists("app", "def"));
  EXPECT_FALSE(crio_.ImageExists("app", ""));
}

// Three builds are queued but only two pushes, because the second build has push set and no tag.
// The option "pull" turns into --pull and stands before the cgroup flag, which is present even
// without options.
TEST_F(CRIOTest, BuildImagePushesOnlyATag) {
  runner_.Expect({"sudo", "podman", "build", "-f", "Dev", "-t", "app", "/src", "--pull",
                  "--cgroup-manager=cgroupfs"});
  runner_.Expect({"sudo", "podman", "push", "app"});
  runner_.Expect({"sudo", "podman", "build", "/src", "--cgroup-manager=cgroupfs"});
  runner_.Expect({"sudo", "podman", "build", "-t", "app", "/src", "--cgroup-manager=cgroupfs"});
  // The build before it succeeds, so the error must carry the phrase of the push.
  runner_.Expect({"sudo", "podman", "push", "app"}).Exit(1);
  EXPECT_TRUE(crio_.BuildImage("/src", "Dev", "app", true, {"A=1"}, {"pull"}));
  EXPECT_TRUE(crio_.BuildImage("/src", "", "", true, {}, {}));
  EXPECT_THAT(crio_.BuildImage("/src", "", "app", true, {}, {}).error().Text(),
              testing::StartsWith("crio push image: "));
  // Call 0 is the first build. Its environment must end with the added entry, after whatever this
  // program's own environment holds.
  const std::vector<std::string> env = runner_.Calls()[0].env.value_or(std::vector<std::string>());
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), "A=1");
}

TEST_F(CRIOTest, FixedTexts) {
  EXPECT_EQ(crio_.SocketPath(), "/var/run/crio/crio.sock");
  EXPECT_EQ(crio_.SystemLogCmd(3), "sudo journalctl -u crio -n 3");
  // Pins the number behind the enumerator, so reordering the enum shows up here.
  EXPECT_EQ(static_cast<int>(crio_.Style()), 14);
  runner_.Expect({"which", "crio"}).Exit(1);
  EXPECT_THAT(crio_.Available().error().Text(), testing::StartsWith("check crio available: "));
}

}  // namespace
}  // namespace lindmoor::cruntime
