#include "platform/flags/flags.h"

#include <gtest/gtest.h>

namespace platform::flags {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

struct Parsed {
  ParseOutcome outcome;
  std::string runtime;
  std::chrono::nanoseconds interval;
  std::string err;
  std::vector<std::string> rest;
};

Parsed ParseArgs(const std::vector<std::string>& args) {
  Parsed p{ParseOutcome::kOk, "docker", minutes(1), "", {}};
  FlagSet set("hushgate");
  set.String("container-runtime", &p.runtime, "Container runtime to use for (un)pausing");
  set.Duration("interval", &p.interval, "Interval of inactivity for pause to occur", true);
  p.outcome = set.Parse(args, p.err);
  p.rest = set.Rest();
  return p;
}

TEST(FlagsTest, FormsOfAnOption) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--container-runtime=crio", "--interval=30s"},
           {"-container-runtime", "crio", "-interval", "30s"},
           {"--container-runtime", "crio", "-interval=30s", "rest", "-interval=5s"},
       }) {
    Parsed p = ParseArgs(args);
    EXPECT_EQ(p.outcome, ParseOutcome::kOk);
    EXPECT_EQ(p.runtime, "crio");
    EXPECT_EQ(p.interval, seconds(30));
  }
  Parsed p = ParseArgs({"--interval=5s", "--", "--interval=9s"});
  EXPECT_EQ(p.interval, seconds(5));
  EXPECT_EQ(p.rest, std::vector<std::string>{"--interval=9s"});
  EXPECT_EQ(ParseArgs({"--container-runtime="}).runtime, "");
}

TEST(FlagsTest, DefaultsAndUsage) {
  Parsed p = ParseArgs({});
  EXPECT_EQ(p.runtime, "docker");
  EXPECT_EQ(p.interval, minutes(1));
  Parsed help = ParseArgs({"-h"});
  EXPECT_EQ(help.outcome, ParseOutcome::kHelp);
  EXPECT_EQ(help.err,
            "Usage of hushgate:\n"
            "  -container-runtime string\n"
            "    \tContainer runtime to use for (un)pausing (default \"docker\")\n"
            "  -interval duration\n"
            "    \tInterval of inactivity for pause to occur (default 1m0s)\n");
}

TEST(FlagsTest, BadOptionsAreErrorsWithUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--interval=0s"}, "invalid value \"0s\" for flag -interval: must be a positive duration"},
      {{"--interval=-1m"}, "invalid value \"-1m\" for flag -interval: must be a positive"},
      {{"--interval=3000000h"}, "invalid value \"3000000h\" for flag -interval: time: invalid"},
      {{"--interval=soon"}, "invalid value \"soon\" for flag -interval"},
      {{"--interval"}, "flag needs an argument: -interval"},
      {{"--runtime=docker"}, "flag provided but not defined: -runtime"},
      {{"---interval=1s"}, "bad flag syntax: ---interval=1s"},
  };
  for (const auto& c : cases) {
    Parsed p = ParseArgs(c.args);
    EXPECT_EQ(p.outcome, ParseOutcome::kError) << c.args[0];
    EXPECT_EQ(p.err.rfind(c.message, 0), 0u) << p.err;
    EXPECT_NE(p.err.find("Usage of hushgate:"), std::string::npos);
  }
}

}  // namespace
}  // namespace platform::flags
