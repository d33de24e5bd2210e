#include <gtest/gtest.h>

#include "pkg/lindmoor/command/runner.h"

namespace lindmoor::command {
namespace {

TEST(RunResultTest, CommandQuotesOnlyArgumentsWithABlank) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"sudo", "systemctl", "is-active", "--quiet", "service", "kubelet"},
       "sudo systemctl is-active --quiet service kubelet"},
      {{"stat", "-c", "%s %y", "/x"}, R"(stat -c "%s %y" /x)"},
      {{"printf", "a\tb"}, "printf a\tb"},
      {{"sh", "-c", R"(echo "hi there")"}, R"(sh -c "echo "hi there"")"},
      {{"has space", "x"}, "has space x"},
      {{"ls"}, "ls"},
      {{"echo", ""}, "echo "},
  };
  for (const auto& c : cases) {
    RunResult rr;
    rr.Args = c.args;
    EXPECT_EQ(rr.Command(), c.want);
  }
}

TEST(RunResultTest, OutputMarksEachStreamThatHasText) {
  struct Case {
    const char* out;
    const char* err;
    const char* want;
  } cases[] = {
      {"", "", ""},
      {"o", "", "-- stdout --\no\n-- /stdout --"},
      {"", "e", "\n** stderr ** \ne\n** /stderr **"},
      {"o\n", "e\n", "-- stdout --\no\n\n-- /stdout --\n** stderr ** \ne\n\n** /stderr **"},
  };
  for (const auto& c : cases) {
    RunResult rr;
    rr.Stdout = c.out;
    rr.Stderr = c.err;
    EXPECT_EQ(rr.Output(), c.want);
  }
}

}  // namespace
}  // namespace lindmoor::command
