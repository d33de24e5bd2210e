#include "pkg/lindmoor/style/style.h"

#include <gtest/gtest.h>

namespace lindmoor::style {
namespace {

TEST(Style, TableHasEveryStyleButNoneAndWaitingPods) {
  Init();
  EXPECT_EQ(ConfigSize(), 83);
  EXPECT_EQ(Config(Enum::None), nullptr);
  EXPECT_EQ(Config(Enum::WaitingPods), nullptr);
  EXPECT_EQ(Config(static_cast<Enum>(85)), nullptr);
  EXPECT_EQ(Config(static_cast<Enum>(-1)), nullptr);
  int stored = 0;
  int spinning = 0;
  for (int i = 0; i < kEnumCount; i++) {
    if (const Options* o = Config(static_cast<Enum>(i))) {
      stored += o->LowPrefix.empty() ? 0 : 1;
      spinning += o->ShouldSpin ? 1 : 0;
      EXPECT_EQ(o->HideAfterSpin, static_cast<Enum>(i) == Enum::SubStep) << i;
    }
  }
  EXPECT_EQ(stored, 18);
  EXPECT_EQ(spinning, 6);
  EXPECT_EQ(static_cast<int>(Enum::Failure), 23);
  EXPECT_EQ(static_cast<int>(Enum::Toolkit), 84);
}

TEST(Style, SevenBitPrefixes) {
  struct {
    Enum e;
    std::string_view want;
  } cases[] = {
      {Enum::Empty, "* "},   {Enum::LogEntry, "  "}, {Enum::Indent, "  "},
      {Enum::Failure, "X "}, {Enum::Warning, "! "},  {Enum::SubStep, "  - "},
      {Enum::Sad, "* "},     {Enum::URL, "  "},      {Enum::Command, "  - "},
  };
  for (const auto& c : cases) EXPECT_EQ(LowPrefix(*Config(c.e)), c.want) << static_cast<int>(c.e);
}

TEST(Style, EntriesThatDifferFromTheirNeighbours) {
  EXPECT_EQ(Config(Enum::Toolkit)->Prefix, "\U0001F6E0\uFE0F   ");
  EXPECT_EQ(Config(Enum::Toolkit)->Prefix.size(), 10u);
  EXPECT_EQ(Config(Enum::Pause)->Prefix, "\u23F8\uFE0F  ");
  EXPECT_EQ(Config(Enum::Verifying)->Prefix, Config(Enum::VerifyingNoLine)->Prefix);
  EXPECT_FALSE(Config(Enum::VerifyingNoLine)->ShouldSpin);
  EXPECT_EQ(Config(Enum::Empty)->Prefix, "");
}

}  // namespace
}  // namespace lindmoor::style
