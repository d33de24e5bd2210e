/*
 * Checks the command lines that runTool and editConfig hand to the runner, and how they word a
 * failure. Each command is scripted twice, first succeeding and then failing, so the same call is
 * seen both ways.
 */
#include "pkg/lindmoor/cruntime/run_tool.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test/support/fake_runner.h"

namespace lindmoor::cruntime {
namespace {

using Args = std::vector<std::string>;
using test::support::FakeRunner;

TEST(RunToolTest, TheToolsWordsComeFirstAndAFailureIsNamed) {
  constexpr std::array<std::string_view, 1> kAlone = {"docker"};
  constexpr std::array<std::string_view, 4> kPrefixed = {"sudo", "ctr", "-n=k8s.io", "images"};
  struct Case {
    std::span<const std::string_view> tool;
    Args args;
    Args command;
  };
  // The cases cover a tool of one word, a tool without arguments and a tool of several words. "a
  // b" must arrive as one argument, since no shell splits the line.
  const std::vector<Case> cases = {
      {kAlone, {"pull", "busybox"}, {"docker", "pull", "busybox"}},
      {kAlone, {}, {"docker"}},
      {kPrefixed, {"tag", "a b", "c"}, {"sudo", "ctr", "-n=k8s.io", "images", "tag", "a b", "c"}},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.Expect(c.command).Stdout("out\n");
    runner.Expect(c.command).Stderr("no such image").Exit(1);
    auto ran = runTool(runner, c.tool, c.args, "the phrase");
    ASSERT_TRUE(ran) << c.command[0];
    EXPECT_EQ(ran->Stdout, "out\n");
    auto failed = runTool(runner, c.tool, c.args, "the phrase");
    ASSERT_FALSE(failed);
    // The runner's own error stays whole behind the phrase, as the cause.
    ASSERT_NE(failed.error().Cause(), nullptr);
    EXPECT_EQ(failed.error().Text(), "the phrase: " + failed.error().Cause()->Text());
    EXPECT_NE(failed.error().Cause()->Text().find("no such image"), std::string::npos);
  }
}

TEST(EditConfigTest, RunsTheScriptInOneShellWord) {
  // The blanks and quotes in the script would show any splitting or extra quoting on its way to
  // sh.
  const std::string script = "sudo sed -i 's|a b|c|' /etc/x.conf";
  FakeRunner runner;
  runner.Expect({"sh", "-c", script});
  runner.Expect({"sh", "-c", script}).Exit(2);
  EXPECT_TRUE(editConfig(runner, script, "update x"));
  platform::Status st = editConfig(runner, script, "update x");
  ASSERT_FALSE(st);
  // rfind from position 0 matches only at the start, so this tests a prefix; the command follows
  // the phrase there.
  EXPECT_EQ(st.error().Text().rfind("update x: sh -c ", 0), 0u) << st.error().Text();
}

}  // namespace
}  // namespace lindmoor::cruntime
