#include "libcastwick/cwkutils/wait.h"

#include <gtest/gtest.h>

#include "platform/clock/clock.h"

namespace castwick::cwkutils {
namespace {

using std::chrono::seconds;

TEST(WaitFor, CountsTriesAndPauses) {
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock scoped(clock);

  int calls = 0;
  auto never = WaitFor([&] {
    ++calls;
    return false;
  });
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().Text(), "Maximum number of retries (60) exceeded");
  EXPECT_EQ(calls, 60);
  EXPECT_EQ(clock.Slept(), seconds(180));

  calls = 0;
  auto before = clock.Slept();
  EXPECT_TRUE(WaitFor([&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(clock.Slept() - before, seconds(6));
}

TEST(WaitForSpecificOrError, ErrorsEndAtOnceAndNoAttemptsFail) {
  platform::clock::FakeClock clock;
  platform::clock::ScopedClock scoped(clock);
  int calls = 0;
  auto failed = WaitForSpecificOrError(
      [&]() -> platform::Result<bool> {
        ++calls;
        return platform::Error("ssh: refused");
      },
      10, seconds(3));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "ssh: refused");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(clock.Slept(), seconds(0));

  auto none = WaitForSpecific([&] { return ++calls > 0; }, 0, seconds(3));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "Maximum number of retries (0) exceeded");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace castwick::cwkutils
